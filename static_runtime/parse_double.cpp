#include "static_runtime/parse_double.h"

#include <cstdint>

#include "static_runtime/big_number.h"
#include "static_runtime/platform_name.h"

COROBENCH_PLATFORM_NAME(strtod, runtime_strtod)

namespace {

// The digits kept exactly; any further digits only tell whether the value lies above the kept
// ones. A value halfway between two doubles has at most 767 significant digits, so a rounding
// decided on 800 digits and that one bit is the rounding of the whole.
constexpr int kKeptDigits = 800;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The double nearest to (q + r) * 2^scale, where r lies in [0, 1) and is non-zero exactly when
// `inexact`; ties to even.
double nearest_double(bool negative, std::uint64_t q, int scale, bool inexact) {
  int top = 63;
  while (!(q >> top)) --top;
  int leading = top + scale;  // the exponent of the value's leading bit
  // The exponent of the last bit a double keeps: 53 bits of a normal number, down to 2^-1074.
  int last = leading - 52 < -1074 ? -1074 : leading - 52;
  int drop = last - scale;
  std::uint64_t mantissa;
  if (drop <= 0) {
    mantissa = q << -drop;  // q has at most 53 bits here, and is exact
  } else {
    bool guard = drop <= 64 && ((q >> (drop - 1)) & 1);
    bool below = inexact || (drop >= 2 && (drop >= 65 || (q << (65 - drop)) != 0));
    mantissa = drop >= 64 ? 0 : q >> drop;
    if (guard && (below || (mantissa & 1))) ++mantissa;
  }
  if (mantissa >> 53) {
    mantissa >>= 1;
    ++last;
  }
  std::uint64_t bits;
  if (mantissa >> 52) {
    int biased = last + 1075;
    bits = biased >= 0x7FF ? std::uint64_t{0x7FF} << 52
                           : (std::uint64_t(biased) << 52) | (mantissa & ((std::uint64_t{1} << 52) - 1));
  } else {
    bits = mantissa;  // a subnormal, or 0
  }
  if (negative) bits |= std::uint64_t{1} << 63;
  double value;
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

double signed_zero(bool negative) { return negative ? -0.0 : 0.0; }

double infinity(bool negative) {
  std::uint64_t bits = (std::uint64_t{negative} << 63) | (std::uint64_t{0x7FF} << 52);
  double value;
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

extern "C" double runtime_strtod(const char* text, char** end) {
  const char* at = text;
  while (is_space(*at)) ++at;
  bool negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;

  // value = 0.d1 d2 ... dn * 10^point, d1 the first non-zero digit.
  BigNumber digits;
  big_set(&digits, 0);
  int kept = 0;
  bool more = false;  // a non-zero digit beyond the kept ones
  int point = 0;
  bool any = false;
  bool after_point = false;
  for (;; ++at) {
    if (*at == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (!is_digit(*at)) break;
    any = true;
    int digit = *at - '0';
    if (kept == 0 && digit == 0) {
      if (after_point) --point;
      continue;
    }
    if (!after_point) ++point;
    if (kept < kKeptDigits) {
      big_multiply_add(&digits, 10, static_cast<std::uint32_t>(digit));
      ++kept;
    } else if (digit) {
      more = true;
    }
  }
  if (!any) {
    if (end) *end = const_cast<char*>(text);
    return 0.0;
  }
  if (*at == 'e' || *at == 'E') {
    const char* exponent_at = at + 1;
    bool exponent_negative = *exponent_at == '-';
    if (*exponent_at == '-' || *exponent_at == '+') ++exponent_at;
    if (is_digit(*exponent_at)) {
      int exponent = 0;
      for (; is_digit(*exponent_at); ++exponent_at)
        if (exponent < 100000) exponent = exponent * 10 + (*exponent_at - '0');
      point += exponent_negative ? -exponent : exponent;
      at = exponent_at;
    }
  }
  if (end) *end = const_cast<char*>(at);

  // Beyond these the value is infinite, or below half the smallest subnormal (2.5e-324).
  if (kept == 0 || point <= -324) return signed_zero(negative);
  if (point > 310) return infinity(negative);

  int exponent = point - kept;  // value = digits * 10^exponent
  BigNumber numerator = digits;
  if (exponent >= 0) {
    big_multiply_by_power_of_ten(&numerator, static_cast<unsigned>(exponent));
    unsigned length = big_bit_length(&numerator);
    unsigned dropped = length > 64 ? length - 64 : 0;
    bool inexact = more || big_any_below(&numerator, dropped);
    big_shift_right(&numerator, dropped);
    std::uint64_t q = numerator.limb[0] | (numerator.count > 1 ? std::uint64_t{numerator.limb[1]} << 32 : 0);
    return nearest_double(negative, q, static_cast<int>(dropped), inexact);
  }

  // value = numerator / denominator; scaled by 2^shift so that the quotient has 63 or 64 bits.
  BigNumber denominator;
  big_set(&denominator, 1);
  big_multiply_by_power_of_ten(&denominator, static_cast<unsigned>(-exponent));
  int shift = static_cast<int>(big_bit_length(&denominator)) + 63 -
              static_cast<int>(big_bit_length(&numerator));
  if (shift >= 0)
    big_shift_left(&numerator, static_cast<unsigned>(shift));
  else
    big_shift_left(&denominator, static_cast<unsigned>(-shift));
  // Long division, one quotient bit at a time from the top.
  int bits = static_cast<int>(big_bit_length(&numerator)) -
             static_cast<int>(big_bit_length(&denominator));
  big_shift_left(&denominator, static_cast<unsigned>(bits));
  std::uint64_t q = 0;
  for (int bit = bits; bit >= 0; --bit) {
    q <<= 1;
    if (big_compare(&numerator, &denominator) >= 0) {
      big_subtract(&numerator, &denominator);
      q |= 1;
    }
    big_shift_right(&denominator, 1);
  }
  return nearest_double(negative, q, -shift, more || !big_is_zero(&numerator));
}
