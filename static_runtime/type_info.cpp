// Every type descriptor the compiler emits (for a throw, for the function wrapper's target)
// points at the vftable of the global type_info, the Microsoft runtime's class, whatever the
// standard library calls its own. Its one virtual function is the destructor. The compiler will
// not define that vftable for a class of that name, so a class of the same layout under another
// name supplies it, and the linker takes its vftable for type_info's.
class RuntimeTypeInfo {
 public:
  RuntimeTypeInfo();
  virtual ~RuntimeTypeInfo();

 private:
  const char* undecorated_name_;
  char decorated_name_[1];
};

// The Microsoft ABI emits a vftable beside a constructor, not beside the destructor: this one,
// which nothing calls, puts the vftable in this file for the linker to find.
RuntimeTypeInfo::RuntimeTypeInfo() : undecorated_name_(nullptr), decorated_name_() {}
RuntimeTypeInfo::~RuntimeTypeInfo() {}

#pragma comment(linker, "/alternatename:??_7type_info@@6B@=??_7RuntimeTypeInfo@@6B@")
