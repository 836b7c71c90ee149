// The bounds of the static constructors' table. The compiler puts a pointer to each translation
// unit's initializer in section .CRT$XCU; the linker orders the .CRT$XC* sections by name, so
// everything between these two lies between XCA and XCZ.
#include "vcruntime/startup.h"

#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
extern "C" {
__declspec(allocate(".CRT$XCA")) StaticConstructor corobench_constructors_begin[] = {nullptr};
__declspec(allocate(".CRT$XCZ")) StaticConstructor corobench_constructors_end[] = {nullptr};
__declspec(dllimport) void __cdecl _initterm(StaticConstructor* begin, StaticConstructor* end);
}

void run_static_constructors() {
  _initterm(corobench_constructors_begin, corobench_constructors_end);
}
