// Wine's <stdio.h> declares sprintf, snprintf and _snprintf after it has closed its extern "C"
// block when they are the runtime's functions rather than inline ones (_NO_CRT_STDIO_INLINE,
// the 2010 runtime's build): C++ would then look for them under decorated names.
//
// Its inline functions (the 2015 runtime's printf family) take the address of nothing but their
// argument list, a pointer: Visual C++'s /GS gives such a function no cookie, and clang-cl's,
// which counts every local whose address is taken, would.
#pragma once

#pragma clang attribute push(__attribute__((no_stack_protector)), apply_to = function)
#if defined(__cplusplus) && defined(_NO_CRT_STDIO_INLINE)
extern "C" {
#include_next <stdio.h>
}
#else
#include_next <stdio.h>
#endif
#pragma clang attribute pop
