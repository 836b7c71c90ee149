// The runtime's jump-buffer saves as the Microsoft compilers call them, which Wine's <setjmp.h>
// does not declare: on x86 _setjmp3 (the buffer, then a count of extra words, 0 here), on
// x86-64 _setjmp, which the compiler calls with the frame, the stack pointer after the calling
// function's prologue, as a second argument. Both return twice, which the compiler must know to
// keep nothing in a register across them. And longjmp does not return, as the Microsoft
// headers declare it.
#pragma once

#include_next <setjmp.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP __declspec(noreturn) void __cdecl longjmp(jmp_buf, int);
#if defined(_WIN64)
_ACRTIMP int __cdecl _setjmp(jmp_buf);
#else
_ACRTIMP int __cdecl __attribute__((returns_twice)) _setjmp3(jmp_buf, int count, ...);
#endif
#ifdef __cplusplus
}
#endif
