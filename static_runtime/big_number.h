// Exact arithmetic on unsigned integers of up to 4096 bits, for the conversions between doubles
// and decimal text (printf's "%f", strtod): those are exact only if every digit of the value is
// computed, and a double's exact decimal expansion runs to hundreds of digits.
//
// 32-bit limbs, least significant first, and only 32-bit divisions and 32 x 32 -> 64-bit
// multiplications, so that the 32-bit builds need no helper for 64-bit division.
#pragma once

#include <cstdint>

constexpr int kBigLimbs = 128;

struct BigNumber {
  int count;  // limbs in use; the top one is non-zero, none for the value 0
  std::uint32_t limb[kBigLimbs];
};

void big_set(BigNumber* number, std::uint64_t value);
bool big_is_zero(const BigNumber* number);
// The number of significant bits: 0 for 0.
unsigned big_bit_length(const BigNumber* number);
// Whether bit `bit` (0 the least significant) is set.
bool big_bit(const BigNumber* number, unsigned bit);
// Whether any bit below `bit` is set.
bool big_any_below(const BigNumber* number, unsigned bit);

// The three below return false when the result would not fit in kBigLimbs limbs; the number is
// then meaningless, and the callers give it up.
// number = number * factor + addend.
bool big_multiply_add(BigNumber* number, std::uint32_t factor, std::uint32_t addend);
// number = number * 10^exponent.
bool big_multiply_by_power_of_ten(BigNumber* number, unsigned exponent);
// number = number * 2^bits.
bool big_shift_left(BigNumber* number, unsigned bits);
// number = number / 2^bits, rounded down.
void big_shift_right(BigNumber* number, unsigned bits);
// number = number / divisor, rounded down; returns the remainder. divisor is 1 to 65535.
std::uint32_t big_divide_small(BigNumber* number, std::uint32_t divisor);

// -1, 0 or 1 as a is less than, equal to or greater than b.
int big_compare(const BigNumber* a, const BigNumber* b);
// a = a - b, for a >= b.
void big_subtract(BigNumber* a, const BigNumber* b);

// The value's decimal digits, most significant first, without leading zeros ("0" for 0), and
// no terminating zero; returns their count. `digits` holds at least kBigDecimalDigits
// characters. The number is consumed.
constexpr int kBigDecimalDigits = 1240;  // 4096 bits have at most 1234 decimal digits
int big_to_decimal(BigNumber* number, char* digits);
