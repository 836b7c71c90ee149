// The few function attributes the mechanisms need, in each compiler's spelling.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#include <malloc.h>
#define COROBENCH_NOINLINE __declspec(noinline)
#define COROBENCH_ALWAYS_INLINE __forceinline
#define COROBENCH_ALLOCA(bytes) _alloca(bytes)
#else
#define COROBENCH_NOINLINE __attribute__((noinline))
#define COROBENCH_ALWAYS_INLINE __attribute__((always_inline)) inline
#define COROBENCH_ALLOCA(bytes) __builtin_alloca(bytes)
#endif

// Visual C++'s /GS gives a function a stack cookie for its buffers (arrays and the like), not
// for a scalar local whose address is taken; clang-cl's /GS follows clang's rule, which counts
// every local whose address is taken. A function whose only address-taken locals are scalars
// carries this mark, so that clang-cl leaves it without a cookie, as cl does.
#if defined(__clang__)
#define COROBENCH_NO_STACK_COOKIE __attribute__((no_stack_protector))
#else
#define COROBENCH_NO_STACK_COOKIE
#endif
