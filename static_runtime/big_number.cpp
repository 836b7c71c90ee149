/*
 * Does in-place arithmetic on unsigned integers kept as 32-bit limbs, least significant first, in
 * storage the caller provides. A number has no zero limb at its top, so zero is a count of 0;
 * successful changes restore that form, and comparison and bit length rely on it. Growing
 * operations return false when the result would not fit in kBigLimbs limbs. Conversion to decimal
 * uses the number up through repeated small division.
 */
#include "static_runtime/big_number.h"

namespace {

void trim(BigNumber* number) {
  while (number->count > 0 && number->limb[number->count - 1] == 0) --number->count;
}

}  // namespace

void big_set(BigNumber* number, std::uint64_t value) {
  number->limb[0] = static_cast<std::uint32_t>(value);
  number->limb[1] = static_cast<std::uint32_t>(value >> 32);
  number->count = 2;
  trim(number);
}

bool big_is_zero(const BigNumber* number) { return number->count == 0; }

unsigned big_bit_length(const BigNumber* number) {
  if (number->count == 0) return 0;
  std::uint32_t top = number->limb[number->count - 1];
  unsigned bits = 32 * static_cast<unsigned>(number->count - 1);
  while (top) {
    ++bits;
    top >>= 1;
  }
  return bits;
}

bool big_bit(const BigNumber* number, unsigned bit) {
  unsigned index = bit / 32;
  if (index >= static_cast<unsigned>(number->count)) return false;
  return (number->limb[index] >> (bit % 32)) & 1;
}

// Looks strictly below the given bit: for bit 35 it tests limb 0 whole, then the low three bits of
// limb 1 with the mask 7.
bool big_any_below(const BigNumber* number, unsigned bit) {
  unsigned whole = bit / 32;
  for (unsigned k = 0; k < whole && k < static_cast<unsigned>(number->count); ++k)
    if (number->limb[k]) return true;
  if (whole >= static_cast<unsigned>(number->count) || bit % 32 == 0) return false;
  return (number->limb[whole] & ((std::uint32_t{1} << (bit % 32)) - 1)) != 0;
}

bool big_multiply_add(BigNumber* number, std::uint32_t factor, std::uint32_t addend) {
  std::uint32_t carry = addend;
  for (int k = 0; k < number->count; ++k) {
    // Cannot overflow: (2^32 - 1)^2 + (2^32 - 1) is below 2^64, and its upper half fits the 32-bit
    // carry.
    std::uint64_t product = std::uint64_t{number->limb[k]} * factor + carry;
    number->limb[k] = static_cast<std::uint32_t>(product);
    carry = static_cast<std::uint32_t>(product >> 32);
  }
  if (carry) {
    // On failure the limbs already hold the product without its top carry, so the old value is
    // lost.
    if (number->count == kBigLimbs) return false;
    number->limb[number->count++] = carry;
  }
  trim(number);
  return true;
}

bool big_multiply_by_power_of_ten(BigNumber* number, unsigned exponent) {
  // 10^9 is the largest power of ten below 2^32.
  for (; exponent >= 9; exponent -= 9)
    if (!big_multiply_add(number, 1000000000u, 0)) return false;
  std::uint32_t factor = 1;
  for (; exponent > 0; --exponent) factor *= 10;
  return big_multiply_add(number, factor, 0);
}

bool big_shift_left(BigNumber* number, unsigned bits) {
  if (number->count == 0) return true;
  if (big_bit_length(number) + bits > 32u * kBigLimbs) return false;
  int whole = static_cast<int>(bits / 32);
  unsigned part = bits % 32;
  int count = number->count + whole + 1;
  // The extra limb takes bits pushed out of the top one; where the clamp drops it, the length
  // check has shown it would be zero.
  if (count > kBigLimbs) count = kBigLimbs;
  // From the top down, since limb k is built from limbs at or below it, which must still hold
  // their old values.
  for (int k = count - 1; k >= 0; --k) {
    int from = k - whole;
    std::uint32_t high = from >= 0 && from < number->count ? number->limb[from] : 0;
    std::uint32_t low = from - 1 >= 0 && from - 1 < number->count ? number->limb[from - 1] : 0;
    number->limb[k] = part ? (high << part) | (low >> (32 - part)) : high;
  }
  number->count = count;
  trim(number);
  return true;
}

void big_shift_right(BigNumber* number, unsigned bits) {
  int whole = static_cast<int>(bits / 32);
  unsigned part = bits % 32;
  if (whole >= number->count) {
    number->count = 0;
    return;
  }
  int count = number->count - whole;
  for (int k = 0; k < count; ++k) {
    std::uint32_t low = number->limb[k + whole];
    std::uint32_t high = k + whole + 1 < number->count ? number->limb[k + whole + 1] : 0;
    // With part 0 the other shift would be by 32, which is undefined, so limbs are then copied
    // whole.
    number->limb[k] = part ? (low >> part) | (high << (32 - part)) : low;
  }
  number->count = count;
  trim(number);
}

std::uint32_t big_divide_small(BigNumber* number, std::uint32_t divisor) {
  // Half a limb at a time: the running remainder is below the divisor, below 2^16, so each
  // partial dividend fits 32 bits.
  std::uint32_t remainder = 0;
  for (int k = number->count - 1; k >= 0; --k) {
    std::uint32_t limb = number->limb[k];
    std::uint32_t dividend = (remainder << 16) | (limb >> 16);
    std::uint32_t high = dividend / divisor;
    remainder = dividend % divisor;
    dividend = (remainder << 16) | (limb & 0xFFFFu);
    std::uint32_t low = dividend / divisor;
    remainder = dividend % divisor;
    // Both quotient halves are below 2^16, as the remainder carried in is below the divisor, so
    // they join without overlap.
    number->limb[k] = (high << 16) | low;
  }
  trim(number);
  return remainder;
}

int big_compare(const BigNumber* a, const BigNumber* b) {
  if (a->count != b->count) return a->count < b->count ? -1 : 1;
  for (int k = a->count - 1; k >= 0; --k)
    if (a->limb[k] != b->limb[k]) return a->limb[k] < b->limb[k] ? -1 : 1;
  return 0;
}

// Needs a >= b: a borrow left after the top limb is dropped.
void big_subtract(BigNumber* a, const BigNumber* b) {
  std::uint32_t borrow = 0;
  for (int k = 0; k < a->count; ++k) {
    // Widened because limb 0xFFFFFFFF plus a borrow is 2^32, which 32 bits would wrap to 0.
    std::uint64_t subtrahend = std::uint64_t{k < b->count ? b->limb[k] : 0u} + borrow;
    borrow = a->limb[k] < subtrahend;
    a->limb[k] = static_cast<std::uint32_t>(a->limb[k] - subtrahend);
  }
  trim(a);
}

// Leaves the number zero and writes no terminator. 1234567 gives the groups 4567 and 0123; the
// leading zero is skipped and seven digits move to the front of the buffer. Zero still gives one
// digit.
int big_to_decimal(BigNumber* number, char* digits) {
  // Four digits at a time, least significant first, into the end of the buffer.
  char* end = digits + kBigDecimalDigits;
  char* first = end;
  do {
    std::uint32_t group = big_divide_small(number, 10000);
    for (int k = 0; k < 4; ++k) {
      *--first = static_cast<char>('0' + group % 10);
      group /= 10;
    }
  } while (!big_is_zero(number));
  while (first < end - 1 && *first == '0') ++first;
  int count = static_cast<int>(end - first);
  for (int k = 0; k < count; ++k) digits[k] = first[k];
  return count;
}
