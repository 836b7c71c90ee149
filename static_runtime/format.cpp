#include "static_runtime/format.h"

#include <cstdint>

#include "config/compiler.h"
#include "static_runtime/big_number.h"

namespace {

// The longest text one conversion makes before padding: a sign, the 309 integer digits of the
// largest double, the point and the largest precision; or a 64-bit integer.
constexpr int kConversionText = 1 + kBigDecimalDigits + 1 + kMaxFixedPrecision;

struct Conversion {
  bool left;      // the "-" flag
  int width;      // 0: none
  int precision;  // -1: none given
  int longs;      // how many "l"
  char kind;      // d, i, u, s or f
};

// Reads the conversion after a "%"; returns the character after it, or null for one this
// runtime does not make.
const char* read_conversion(const char* at, Conversion* conversion) {
  *conversion = {false, 0, -1, 0, 0};
  if (*at == '-') {
    conversion->left = true;
    ++at;
  }
  for (; *at >= '0' && *at <= '9'; ++at) {
    conversion->width = conversion->width * 10 + (*at - '0');
    if (conversion->width > 100000) return nullptr;
  }
  if (*at == '.') {
    conversion->precision = 0;
    for (++at; *at >= '0' && *at <= '9'; ++at) {
      conversion->precision = conversion->precision * 10 + (*at - '0');
      if (conversion->precision > kMaxFixedPrecision) return nullptr;
    }
  }
  for (; *at == 'l'; ++at)
    if (++conversion->longs > 2) return nullptr;
  conversion->kind = *at;
  switch (conversion->kind) {
    case 'd':
    case 'i':
    case 'u':
      if (conversion->precision >= 0) return nullptr;
      break;
    case 's':
      if (conversion->precision >= 0 || conversion->longs) return nullptr;
      break;
    case 'f':
      // "l" changes nothing for a double; "ll" is no length of a double.
      if (conversion->longs > 1) return nullptr;
      if (conversion->precision < 0) conversion->precision = 6;
      break;
    default:
      return nullptr;
  }
  return at + 1;
}

// The decimal digits of an unsigned value; returns their count.
int unsigned_text(std::uint64_t value, char* text) {
  BigNumber number;
  big_set(&number, value);
  char digits[kBigDecimalDigits];
  int count = big_to_decimal(&number, digits);
  for (int k = 0; k < count; ++k) text[k] = digits[k];
  return count;
}

int signed_text(std::int64_t value, char* text) {
  if (value >= 0) return unsigned_text(static_cast<std::uint64_t>(value), text);
  text[0] = '-';
  // The magnitude in unsigned arithmetic: -INT64_MIN has no signed value.
  return 1 + unsigned_text(0 - static_cast<std::uint64_t>(value), text + 1);
}

int copy_text(const char* from, char* text) {
  int count = 0;
  while (from[count]) {
    text[count] = from[count];
    ++count;
  }
  return count;
}

// The double value = m * 2^e exactly, m below 2^53. With p digits after the point, the text is
// the integer m * 10^p * 2^e, rounded to nearest with ties to even, and the point put p digits
// from its right.
int fixed_text(double value, int precision, char* text) {
  std::uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  int length = 0;
  if (bits >> 63) text[length++] = '-';
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) return length + copy_text(fraction ? "nan" : "inf", text + length);
  std::uint64_t mantissa = biased ? fraction | (std::uint64_t{1} << 52) : fraction;
  int exponent = (biased ? biased : 1) - 1075;

  BigNumber scaled;
  big_set(&scaled, mantissa);
  // At most 53 + 133 + 971 bits: this fits.
  big_multiply_by_power_of_ten(&scaled, static_cast<unsigned>(precision));
  if (exponent >= 0) {
    big_shift_left(&scaled, static_cast<unsigned>(exponent));
  } else {
    unsigned dropped = static_cast<unsigned>(-exponent);
    bool above_half = big_bit(&scaled, dropped - 1);
    bool exactly_half = above_half && !big_any_below(&scaled, dropped - 1);
    big_shift_right(&scaled, dropped);
    bool odd = big_bit(&scaled, 0);
    if (above_half && (!exactly_half || odd)) big_multiply_add(&scaled, 1, 1);
  }

  char digits[kBigDecimalDigits];
  int count = big_to_decimal(&scaled, digits);
  int whole = count - precision;  // digits before the point; none when the value is below 1
  if (whole <= 0) {
    text[length++] = '0';
    if (precision > 0) text[length++] = '.';
    for (int zeros = -whole; zeros > 0; --zeros) text[length++] = '0';
    for (int k = 0; k < count; ++k) text[length++] = digits[k];
  } else {
    for (int k = 0; k < count; ++k) {
      if (k == whole) text[length++] = '.';
      text[length++] = digits[k];
    }
  }
  return length;
}

struct Output {
  TextWriter write;
  void* destination;
  int written;
  bool failed;
};

void put(Output* output, const char* text, int length) {
  if (output->failed || length == 0) return;
  if (!output->write(output->destination, text, static_cast<std::size_t>(length)))
    output->failed = true;
  else
    output->written += length;
}

void pad(Output* output, int count) {
  static const char spaces[] = "                                ";
  for (; count > 0; count -= 32) put(output, spaces, count < 32 ? count : 32);
}

}  // namespace

int format_text(TextWriter write, void* destination, const char* format, va_list arguments) {
  Output output = {write, destination, 0, false};
  const char* plain = format;
  const char* at = format;
  while (*at) {
    if (*at != '%') {
      ++at;
      continue;
    }
    put(&output, plain, static_cast<int>(at - plain));
    Conversion conversion;
    at = read_conversion(at + 1, &conversion);
    if (!at) return -1;
    plain = at;
    char text[kConversionText];
    int length = 0;
    switch (conversion.kind) {
      case 'd':
      case 'i':
        length = conversion.longs == 2 ? signed_text(va_arg(arguments, long long), text)
                                       : signed_text(va_arg(arguments, int), text);
        break;
      case 'u':
        length = conversion.longs == 2 ? unsigned_text(va_arg(arguments, unsigned long long), text)
                                       : unsigned_text(va_arg(arguments, unsigned), text);
        break;
      case 'f':
        length = fixed_text(va_arg(arguments, double), conversion.precision, text);
        break;
      case 's': {
        const char* string = va_arg(arguments, const char*);
        if (!string) string = "(null)";
        int string_length = 0;
        while (string[string_length]) ++string_length;
        if (!conversion.left) pad(&output, conversion.width - string_length);
        put(&output, string, string_length);
        if (conversion.left) pad(&output, conversion.width - string_length);
        continue;
      }
    }
    if (!conversion.left) pad(&output, conversion.width - length);
    put(&output, text, length);
    if (conversion.left) pad(&output, conversion.width - length);
  }
  put(&output, plain, static_cast<int>(at - plain));
  return output.failed ? -1 : output.written;
}

namespace {

bool append(void* destination, const char* text, std::size_t length) {
  char** next = static_cast<char**>(destination);
  for (std::size_t k = 0; k < length; ++k) *(*next)++ = text[k];
  return true;
}

}  // namespace

// Its one address-taken local is a pointer: no stack cookie, as Visual C++ would give none.
COROBENCH_NO_STACK_COOKIE int format_into(char* buffer, const char* format, va_list arguments) {
  char* next = buffer;
  int length = format_text(append, &next, format, arguments);
  *next = '\0';
  return length;
}
