// The C++ support a Microsoft build links from its static runtime and libc++'s library would
// otherwise supply: the global operator new and delete over the runtime's heap, the standard
// exception classes' members, type_info's comparison, the marker that floating point is used,
// and the least that the compiler's exception handling needs in programs that catch nothing.
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <functional>
#include <new>
#include <typeinfo>

extern "C" int _fltused = 0x9875;

void* operator new(std::size_t size) {
  // A request of 0 bytes still gets a unique pointer.
  if (void* block = malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return malloc(size ? size : 1);
}
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }

namespace std {

exception::~exception() noexcept {}
const char* exception::what() const noexcept { return "std::exception"; }
bad_exception::~bad_exception() noexcept {}
const char* bad_exception::what() const noexcept { return "std::bad_exception"; }

bad_alloc::bad_alloc() noexcept {}
bad_alloc::~bad_alloc() noexcept {}
const char* bad_alloc::what() const noexcept { return "std::bad_alloc"; }
bad_array_new_length::bad_array_new_length() noexcept {}
bad_array_new_length::~bad_array_new_length() noexcept {}
const char* bad_array_new_length::what() const noexcept { return "bad_array_new_length"; }

bad_cast::bad_cast() noexcept {}
bad_cast::~bad_cast() noexcept {}
const char* bad_cast::what() const noexcept { return "std::bad_cast"; }
bad_typeid::bad_typeid() noexcept {}
bad_typeid::~bad_typeid() noexcept {}
const char* bad_typeid::what() const noexcept { return "std::bad_typeid"; }

// Descriptors of one type in different modules are different objects: their decorated names
// tell whether they describe one type.
int type_info::__compare(const type_info& other) const noexcept {
  return this == &other ? 0 : strcmp(__data.__decorated_name, other.__data.__decorated_name);
}

void terminate() noexcept { abort(); }

}  // namespace std

// The programs catch no exception (the binary check holds them to that): a throw can only end
// in terminate, and the standard leaves it to the implementation whether frames are unwound
// first when no handler matches. So a throw ends the program at once, as terminate does.
extern "C" {

__declspec(noreturn) void __stdcall _CxxThrowException(void*, void*) { abort(); }

// The frame handler of functions with objects to destroy. The system calls it for a structured
// exception (an access violation, say) raised or unwound through such a frame; code compiled
// with /EHsc handles none of those and destroys nothing for them, so the search goes on
// (ExceptionContinueSearch).
int __cdecl __CxxFrameHandler3(void*, void*, void*, void*) { return 1; }

// What the compiler calls where an exception would leave a noexcept function (the 2015
// runtime's name), and where a pure virtual function is called.
void __cdecl __std_terminate() { abort(); }
int __cdecl _purecall() { abort(); }

}  // extern "C"

// The 2010 runtime's name for the same, in the global namespace.
void __cdecl terminate() { abort(); }
