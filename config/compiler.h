// The few function attributes the mechanisms need, in each compiler's spelling.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#define COROBENCH_NOINLINE __declspec(noinline)
#define COROBENCH_ALWAYS_INLINE __forceinline
#else
#define COROBENCH_NOINLINE __attribute__((noinline))
#define COROBENCH_ALWAYS_INLINE __attribute__((always_inline)) inline
#endif
