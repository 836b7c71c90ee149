// strtod, for the decimal forms: optional white space and sign, digits with an optional point,
// an optional exponent ("e" or "E", a sign, digits). The result is the double nearest to the
// exact decimal value, ties to even; beyond the largest double it is infinite, below half the
// smallest subnormal a signed zero. The hexadecimal, "inf" and "nan" forms the C library also
// reads are not read here (nothing is taken, as from any text without digits): the program
// reads its arguments as decimals. errno is not set.
#pragma once

extern "C" double runtime_strtod(const char* text, char** end);
