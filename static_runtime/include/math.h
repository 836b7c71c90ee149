// libc++'s <cmath> names every C99 function in the long-double and float variants, and Wine's
// <math.h> lacks the long-double ones (and, for the 2010 runtime on x86, the float ones that
// runtime never had). On Windows long double is double, so each forwards to the double function.
// Nothing in the programs calls them; they let the standard headers compile.
#pragma once

#include_next <math.h>

#ifdef __cplusplus

// Wine's header leaves out erfc alone of the C99 functions the runtimes export.
extern "C" _ACRTIMP double __cdecl erfc(double);

// One forwarder per name: the long-double variant takes and returns double's values.
#define COROBENCH_LONG_DOUBLE_1(name) \
  inline long double name##l(long double x) { return name(static_cast<double>(x)); }
#define COROBENCH_LONG_DOUBLE_2(name)                          \
  inline long double name##l(long double x, long double y) { \
    return name(static_cast<double>(x), static_cast<double>(y)); }
#define COROBENCH_FLOAT_1(name) \
  inline float name##f(float x) { return static_cast<float>(name(x)); }
#define COROBENCH_FLOAT_2(name) \
  inline float name##f(float x, float y) { return static_cast<float>(name(x, y)); }

COROBENCH_LONG_DOUBLE_1(acos) COROBENCH_LONG_DOUBLE_1(acosh) COROBENCH_LONG_DOUBLE_1(asin)
COROBENCH_LONG_DOUBLE_1(asinh) COROBENCH_LONG_DOUBLE_1(atan) COROBENCH_LONG_DOUBLE_1(atanh)
COROBENCH_LONG_DOUBLE_1(cbrt) COROBENCH_LONG_DOUBLE_1(ceil) COROBENCH_LONG_DOUBLE_1(cos)
COROBENCH_LONG_DOUBLE_1(cosh) COROBENCH_LONG_DOUBLE_1(erf) COROBENCH_LONG_DOUBLE_1(erfc)
COROBENCH_LONG_DOUBLE_1(exp) COROBENCH_LONG_DOUBLE_1(exp2) COROBENCH_LONG_DOUBLE_1(expm1)
COROBENCH_LONG_DOUBLE_1(fabs) COROBENCH_LONG_DOUBLE_1(floor) COROBENCH_LONG_DOUBLE_1(lgamma)
COROBENCH_LONG_DOUBLE_1(log) COROBENCH_LONG_DOUBLE_1(log10) COROBENCH_LONG_DOUBLE_1(log1p)
COROBENCH_LONG_DOUBLE_1(log2) COROBENCH_LONG_DOUBLE_1(logb) COROBENCH_LONG_DOUBLE_1(nearbyint)
COROBENCH_LONG_DOUBLE_1(sin) COROBENCH_LONG_DOUBLE_1(sinh) COROBENCH_LONG_DOUBLE_1(sqrt)
COROBENCH_LONG_DOUBLE_1(tan) COROBENCH_LONG_DOUBLE_1(tanh) COROBENCH_LONG_DOUBLE_1(tgamma)
COROBENCH_LONG_DOUBLE_2(atan2) COROBENCH_LONG_DOUBLE_2(fdim) COROBENCH_LONG_DOUBLE_2(fmax)
COROBENCH_LONG_DOUBLE_2(fmin) COROBENCH_LONG_DOUBLE_2(fmod) COROBENCH_LONG_DOUBLE_2(hypot)
COROBENCH_LONG_DOUBLE_2(nextafter) COROBENCH_LONG_DOUBLE_2(pow) COROBENCH_LONG_DOUBLE_2(remainder)

inline int ilogbl(long double x) { return ilogb(static_cast<double>(x)); }
inline long double frexpl(long double x, int* exponent) {
  return frexp(static_cast<double>(x), exponent);
}
inline long double ldexpl(long double x, int exponent) {
  return ldexp(static_cast<double>(x), exponent);
}
inline long double modfl(long double x, long double* whole) {
  double w;
  double fraction = modf(static_cast<double>(x), &w);
  *whole = w;
  return fraction;
}
inline long double remquol(long double x, long double y, int* quotient) {
  return remquo(static_cast<double>(x), static_cast<double>(y), quotient);
}
inline long double scalbnl(long double x, int n) { return scalbn(static_cast<double>(x), n); }
inline long double scalblnl(long double x, long n) { return scalbln(static_cast<double>(x), n); }
// With long double the same as double, the step toward y is nextafter's.
inline long double nexttowardl(long double x, long double y) {
  return nextafter(static_cast<double>(x), static_cast<double>(y));
}

// One float step from x toward y, on the float's own bit pattern (a step of double would be too
// small to change a float).
inline float corobench_float_step(float x, double y) {
  if (x != x || y != y) return x + static_cast<float>(y);
  if (x == y) return static_cast<float>(y);
  unsigned bits;
  __builtin_memcpy(&bits, &x, sizeof bits);
  if (x == 0)
    bits = (y < 0 ? 0x80000000u : 0u) | 1u;  // the smallest subnormal on y's side
  else if ((x < y) == (x > 0))
    ++bits;  // away from zero
  else
    --bits;
  float result;
  __builtin_memcpy(&result, &bits, sizeof result);
  return result;
}
inline float nexttowardf(float x, long double y) {
  return corobench_float_step(x, static_cast<double>(y));
}
COROBENCH_FLOAT_1(erfc)

// The float variants that runtimes before 2013 lacked on x86.
#if defined(__i386__) && _MSVCR_VER < 120
COROBENCH_FLOAT_1(acosh) COROBENCH_FLOAT_1(asinh) COROBENCH_FLOAT_1(atanh) COROBENCH_FLOAT_1(erf)
COROBENCH_FLOAT_1(lgamma) COROBENCH_FLOAT_1(tgamma)
COROBENCH_FLOAT_2(fdim) COROBENCH_FLOAT_2(fmax) COROBENCH_FLOAT_2(fmin) COROBENCH_FLOAT_2(remainder)
inline float nextafterf(float x, float y) { return corobench_float_step(x, y); }
#endif

#undef COROBENCH_LONG_DOUBLE_1
#undef COROBENCH_LONG_DOUBLE_2
#undef COROBENCH_FLOAT_1
#undef COROBENCH_FLOAT_2

#endif  // __cplusplus
