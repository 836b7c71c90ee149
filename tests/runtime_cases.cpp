/*
 * Checks a small C runtime's printf, memory functions, strcmp, strtod, command-line splitter, jump
 * buffers and output streams against fixed expectations and, where checks->gnu supplies a
 * function, against that one's results as well. A check builds its report line first and hands it
 * with a pass flag to count, which tallies the case and reports it only on failure. Random values
 * start from fixed seeds, so a failure repeats on the next run. The copy areas, the jump runs and
 * the captured stream are static and are filled afresh before use, so the checks must run one
 * after another. The strtod round trips read back what the runtime's own printf wrote, so a fault
 * in either shows there.
 */
#include "runtime_cases.h"

#include <cstdarg>
#include <cstdint>
#include <initializer_list>

#include <intrin.h>

#include "jump_probe.h"
#include "static_runtime/command_line.h"
#include "static_runtime/format.h"
#include "static_runtime/jump_buffer.h"
#include "static_runtime/memory.h"
#include "static_runtime/parse_double.h"
#include "static_runtime/stream.h"
#include "switch/jump_buffer_layout.h"

// The report lines are put together without printf, which is under test, and without the
// C library's string functions, which the runtime does not have.
namespace {

// Text under construction, null-terminated after each add. used counts the characters without the
// terminator, so it is also the place where the next part begins.
struct Line {
  char text[1024];
  std::size_t used;
};

void add(Line* line, const char* text) {
  // Stopping at used + 1 keeps the last byte for the terminator: at most 1023 characters fit and
  // anything longer is cut. A null text adds nothing.
  for (; text && *text && line->used + 1 < sizeof line->text; ++text) line->text[line->used++] = *text;
  line->text[line->used] = '\0';
}

// A type of its own selects the hexadecimal overload of add. As an aggregate it takes no implicit
// conversion, so the caller must name the notation for a number.
struct Hex {
  std::uint64_t value;
};

void add(Line* line, Hex hex) {
  // Two characters of prefix, 16 digits and the terminator make 19.
  char digits[19] = "0x";
  // The highest four bits come first: k = 0 shifts by 60, k = 15 by 0. Leading zeros stay, so the
  // bit patterns of two doubles can be compared column by column.
  for (int k = 0; k < 16; ++k) digits[2 + k] = "0123456789abcdef"[(hex.value >> (60 - 4 * k)) & 15];
  digits[18] = '\0';
  add(line, digits);
}

// The decimal counterpart of Hex. It is unsigned, so callers cast their ints and a negative one
// would show as a huge number.
struct Number {
  std::uint64_t value;
};

// Declared ahead because add needs it here while its definition follows further down, in the same
// unnamed namespace.
void decimal_of(std::uint64_t value, char* out);

void add(Line* line, Number number) {
  // The largest value, 18446744073709551615, takes 20 digits and a terminator.
  char digits[24];
  decimal_of(number.value, digits);
  add(line, digits);
}

// A report line of texts, Hex and Number parts in turn.
template <typename... Parts>
Line text(const Parts&... parts) {
  // The zeroing sets used to 0, which the first add relies on.
  Line line = {};
  // A braced list is evaluated from left to right, which the arguments of a call are not, so the
  // parts land in the order given. The leading 0 keeps the array from being empty when there are
  // no parts.
  int in_order[] = {0, (add(&line, parts), 0)...};
  (void)in_order;
  return line;
}

// Doubles are compared through their bits in these checks: == would take -0 for 0 and would find a
// NaN unequal to itself.
std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Counts up to the terminator; unlike add, it needs a text that is not null.
std::size_t length_of(const char* text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// The loop ends at the first difference or at the end of a. The last comparison then holds only if
// both texts end there, so "ab" and "abc" differ.
bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Counts a case; reports it when it failed.
void count(Checks* checks, bool passed, const Line& line) {
  // Passing cases count too. Their line has been built by then, so the texts put into it must be
  // valid strings whether the case passes or not.
  ++checks->cases;
  if (passed) return;
  ++checks->failed;
  checks->report(line.text);
}

// A small generator of its own, with shifts and xors alone.
struct Random {
  // Must start at a value other than 0: shifts and xors of 0 give 0 for ever.
  std::uint64_t state;
};

// Each of the three steps can be undone, so a nonzero state stays nonzero. The new state is itself
// the result, and a seed therefore fixes the whole sequence.
std::uint64_t next(Random* random) {
  std::uint64_t x = random->state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return random->state = x;
}

// ---- printf ----------------------------------------------------------------------------------

enum class Kind { kInt, kLong, kLongLong, kUnsigned, kUnsignedLong, kUnsignedLongLong, kDouble,
                  // kIntString passes two arguments, the integer first and the string second, as
                  // the two whole report lines among the cases need.
                  kString, kIntString };

// One printf call and its outcome. The kind decides which of integer, real and string is passed;
// the fields it does not use stay zero or null.
struct FormatCase {
  const char* format;
  Kind kind;
  // Wide enough for the signed kinds and for the bits of the unsigned ones: -1 with
  // kUnsignedLongLong is passed as 18446744073709551615.
  long long integer;
  double real;
  const char* string;
  const char* expected;  // null: the runtime refuses the format
};

// The kind comes last with a default because most integer cases are plain ints. A null expected
// text makes the case one of refusal.
FormatCase int_case(const char* format, long long value, const char* expected, Kind kind = Kind::kInt) {
  return {format, kind, value, 0, nullptr, expected};
}
FormatCase real_case(const char* format, double value, const char* expected) {
  return {format, Kind::kDouble, 0, value, nullptr, expected};
}
FormatCase string_case(const char* format, const char* value, const char* expected) {
  return {format, Kind::kString, 0, 0, value, expected};
}

// The shape shared by the runtime's function and the one compared with it, so that format_case can
// call either. No size is passed: the buffer must be large enough for the longest result.
typedef int (*Sprintf)(char* buffer, const char* format, ...);

// Gives format_into, which takes a va_list, the variadic shape of Sprintf. The length passes
// through unchanged, including the -1 that check_format expects for a refused format.
int own_sprintf(char* buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = format_into(buffer, format, arguments);
  va_end(arguments);
  return length;
}

// The casts matter: a variadic callee reads as many bytes as the format says, so an int passed
// where "%lli" is read, or the reverse, would be undefined. The case's kind must therefore fit its
// format.
int format_case(Sprintf sprintf_function, char* out, const FormatCase& c) {
  switch (c.kind) {
    case Kind::kInt:
      return sprintf_function(out, c.format, static_cast<int>(c.integer));
    case Kind::kLong:
      return sprintf_function(out, c.format, static_cast<long>(c.integer));
    case Kind::kLongLong:
      return sprintf_function(out, c.format, c.integer);
    case Kind::kUnsigned:
      return sprintf_function(out, c.format, static_cast<unsigned>(c.integer));
    case Kind::kUnsignedLong:
      return sprintf_function(out, c.format, static_cast<unsigned long>(c.integer));
    case Kind::kUnsignedLongLong:
      return sprintf_function(out, c.format, static_cast<unsigned long long>(c.integer));
    case Kind::kDouble:
      return sprintf_function(out, c.format, c.real);
    case Kind::kString:
      return sprintf_function(out, c.format, c.string);
    case Kind::kIntString:
      return sprintf_function(out, c.format, static_cast<int>(c.integer), c.string);
  }
  // No named kind gets here. The value is neither a length nor the -1 of a refusal, so such a case
  // would fail in either branch of check_format.
  return -2;
}

// Whether value, with `precision` digits after the point, lies exactly halfway between two
// results: value = m 2^e with m odd, and value 10^p = m 5^p 2^(e+p) has the fraction 1/2 exactly
// when e + p = -1.
bool exact_tie(double value, int precision) {
  // Two examples: 2.5 is 5 * 2^-1, so at precision 0 the sum is -1 and it is a tie. 0.25 is 2^-2,
  // a tie at precision 1, where it lies between 0.2 and 0.3.
  std::uint64_t bits = bits_of(value);
  int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  // Infinities and NaNs have all exponent bits set and lie between no two decimals.
  if (biased == 0x7FF) return false;
  // Normal numbers have a leading 1 that is not stored; subnormals have none and keep the bare
  // fraction.
  if (biased) m |= std::uint64_t{1} << 52;
  // Zero has no odd m, and the loop below would not end on it.
  if (m == 0) return false;
  // 1075 is the exponent bias 1023 plus the 52 fraction bits, since m is taken as a whole number.
  // Subnormals share the exponent of the smallest normal numbers, hence the 1.
  int e = (biased ? biased : 1) - 1075;
  // Each halving of m raises e by one, so the value m 2^e stays the same until m is odd.
  while (!(m & 1)) {
    m >>= 1;
    ++e;
  }
  return e + precision == -1;
}

// The precision of the one "%f" conversion of a format; -1 for none.
int precision_of(const char* format) {
  for (const char* at = format; *at; ++at) {
    if (*at != '%') continue;
    // What printf uses when a conversion names no precision.
    int precision = 6;
    // Flags, width and length letters are passed over until a conversion letter, so "%10.0lf" is
    // read as far as its f.
    for (++at; *at && *at != 'f' && *at != 'd' && *at != 'i' && *at != 'u' && *at != 's'; ++at)
      if (*at == '.') {
        // A point without digits means precision 0, as in printf.
        precision = 0;
        for (++at; *at >= '0' && *at <= '9'; ++at) precision = precision * 10 + (*at - '0');
        // The digit loop has stopped on the character after the number. Stepping back lets the
        // outer ++at land on it again; otherwise the f of "%.1f" would be skipped.
        --at;
      }
    if (*at == 'f') return precision;
  }
  return -1;
}

// An exponent field of all ones marks the infinities and the NaNs.
bool finite(double value) { return ((bits_of(value) >> 52) & 0x7FF) != 0x7FF; }

// Formats one case with the runtime, and with msvcrt.dll where there is one and the case is
// one both print alike: finite, and no exact tie.
void check_format(Checks* checks, const FormatCase& c) {
  // The largest double has 309 digits before the point; with 40 decimals, the most that any
  // accepted case asks for, that fits with room to spare.
  char ours[1400];
  int length = format_case(own_sprintf, ours, c);
  // After a refusal the buffer may hold no finished string, so the report shows -1 instead of it.
  const char* got = length >= 0 ? ours : "-1";
  // A refusal is a rule of this runtime alone, so these cases return before the comparison with
  // the other one.
  if (!c.expected) {
    count(checks, length == -1,
          text("printf \"", c.format, "\": refused with -1 expected; got [", got, "]"));
    return;
  }
  // The returned length is checked apart from the text, since a caller may rely on the count even
  // where the characters are right.
  bool passed = length == static_cast<int>(length_of(c.expected)) && same_text(ours, c.expected);
  count(checks, passed, text("printf \"", c.format, "\": expected [", c.expected, "], got [", got, "]"));
  // The order of the tests counts: precision_of is asked only about formats of a double, and
  // integer and string cases are always comparable.
  bool comparable = c.kind != Kind::kDouble ||
                    (finite(c.real) && !exact_tie(c.real, precision_of(c.format)));
  if (checks->gnu && checks->gnu->sprintf && comparable) {
    char theirs[1400];
    // The second comparison is with the runtime's output, not the expected text, and counts as a
    // case of its own.
    int their_length = format_case(checks->gnu->sprintf, theirs, c);
    count(checks, their_length == length && same_text(theirs, ours),
          text("printf \"", c.format, "\": the GNU runtime prints [", theirs, "], the runtime [",
               ours, "]"));
  }
}

// The exact value of the largest double, 2^1024 - 2^971, with every digit written out rather than
// zeros after the first 17.
const char kLargestDouble[] =
    "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
    "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
    "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
    "168738177180919299881250404026184124858368";

}  // namespace

// The expected texts are written out, so these cases test the runtime even when there is no other
// one to compare with.
void check_format_cases(Checks* checks) {
  const double infinity = __builtin_inf();
  // Hexadecimal literals fix a double to the last bit. 0x1.4000000000001p+1 is the next double
  // above 2.5 and must print as 3, while 2.5 itself goes to the even 2.
  const FormatCase cases[] = {
      // The report's time field: the dash threshold, widths, the whole range of clocks.
      real_case("%10.0lf", 0x0.0p+0, "         0"),
      real_case("%10.0lf", 999.0, "       999"),
      real_case("%10.0lf", 1000.0, "      1000"),
      real_case("%10.0lf", 1234567890.0, "1234567890"),
      real_case("%10.0lf", 12345678901.0, "12345678901"),
      real_case("%10.0lf", 0x1p53, "9007199254740992"),
      real_case("%10.0lf", 0x1.0000000000001p53, "9007199254740994"),
      real_case("%10.0lf", 0x1p63, "9223372036854775808"),
      real_case("%10.0lf", 0x1.fffffffffffffp63, "18446744073709549568"),
      real_case("%10.0lf", 0x1p64, "18446744073709551616"),  // 2^64 - 1 clocks, as a double
      real_case("%10.0lf", 1e23, "99999999999999991611392"),
      real_case("%.0f", 0x1.fffffffffffffp1023, kLargestDouble),
      // Exact ties go to the even neighbour; near ties to the nearer one.
      real_case("%10.0lf", 1000.5, "      1000"),
      real_case("%10.0lf", 9999999999.5, "10000000000"),
      real_case("%.0f", 0.5, "0"),
      real_case("%.0f", 1.5, "2"),
      real_case("%.0f", 2.5, "2"),
      real_case("%.0f", -0.5, "-0"),
      real_case("%.0f", -2.5, "-2"),
      real_case("%.0f", 9.5, "10"),
      real_case("%.0f", 99.5, "100"),
      real_case("%.0f", 4503599627370495.5, "4503599627370496"),
      real_case("%.0f", 2600000000.5, "2600000000"),
      real_case("%.1f", 0.25, "0.2"),
      real_case("%.1f", 0.75, "0.8"),
      real_case("%.2f", 0.125, "0.12"),
      real_case("%.2f", 0.375, "0.38"),
      real_case("%7.1f", -3.25, "   -3.2"),
      real_case("%.0f", 0x1.0000000000001p-1, "1"),
      real_case("%.0f", 0x1.4000000000001p+1, "3"),
      real_case("%.0f", 0x1.fffffffffffffp-2, "0"),
      // Decimals that no double holds: the digits of the double's own value.
      real_case("%.1f", 0.35, "0.3"),
      real_case("%.1f", 0.05, "0.1"),
      real_case("%.2f", 2.675, "2.67"),
      real_case("%.3f", 9.9995, "9.999"),
      real_case("%.2f", 99.995, "100.00"),
      real_case("%7.1f", 9.96, "   10.0"),
      real_case("%7.1f", 8.9, "    8.9"),
      real_case("%7.1f", 123.456, "  123.5"),
      real_case("%7.1f", 12345678.9, "12345678.9"),
      real_case("%.40f", 0.1, "0.1000000000000000055511151231257827021182"),
      real_case("%.0f", 1e-300, "0"),
      real_case("%.0f", 0x0.0000000000001p-1022, "0"),
      real_case("%.40f", 0x0.0000000000001p-1022, "0.0000000000000000000000000000000000000000"),
      real_case("%.0f", -0.0, "-0"),
      real_case("%7.1f", -0.0, "   -0.0"),
      real_case("%f", 3.14159265, "3.141593"),
      real_case("%f", 0.0, "0.000000"),
      real_case("%-12.3f|", 1.0005, "1.000       |"),
      real_case("%f", infinity, "inf"),
      real_case("%5.1f", -infinity, " -inf"),
      real_case("%f", __builtin_nan(""), "nan"),
      // The rows' values and the reference program's counts.
      int_case("%i", 0, "0"),
      int_case("%i", -1, "-1"),
      int_case("%i", 10000000, "10000000"),
      int_case("%i", 99999999, "99999999"),
      int_case("%i", -2147483647 - 1, "-2147483648"),
      int_case("%i", 2147483647, "2147483647"),
      int_case("%d", -5, "-5"),
      int_case("%-5i|", 42, "42   |"),
      int_case("%5d", -42, "  -42"),
      int_case("%li", -7, "-7", Kind::kLong),
      int_case("%u", 4294967295u, "4294967295", Kind::kUnsigned),
      int_case("%u", 0, "0", Kind::kUnsigned),
      int_case("%lu", 4000000000u, "4000000000", Kind::kUnsignedLong),
      int_case("%llu", -1, "18446744073709551615", Kind::kUnsignedLongLong),
      int_case("%llu", 10000000000000000000ull, "10000000000000000000", Kind::kUnsignedLongLong),
      int_case("%llu", 0, "0", Kind::kUnsignedLongLong),
      int_case("%lld", -9223372036854775807ll - 1, "-9223372036854775808", Kind::kLongLong),
      string_case("%s", "abc", "abc"),
      string_case("%s", "", ""),
      string_case("%-34s|", "indirect call:", "indirect call:                    |"),
      string_case("%5s", "ab", "   ab"),
      string_case("%-3s|", "abcdef", "abcdef|"),
      string_case("%s", nullptr, "(null)"),
      {"lambda:          x=%i time=%s clk\n", Kind::kIntString, 10000000, 0, "  67287580",
       "lambda:          x=10000000 time=  67287580 clk\n"},
      {"coro1:           x=%i time=%s clk\n", Kind::kIntString, 99999999, 0, "----//----",
       "coro1:           x=99999999 time=----//---- clk\n"},
      // What the programs never ask for is refused, not printed some other way.
      int_case("%x", 255, nullptr),
      int_case("%%%i", 1, nullptr),
      int_case("%*d", 3, nullptr),
      int_case("%5.2d", 3, nullptr),
      int_case("%c", 65, nullptr),
      string_case("%.2s", "abc", nullptr),
      real_case("%Lf", 1.0, nullptr),
      real_case("%e", 1.0, nullptr),
      real_case("%.41f", 1.0, nullptr),
  };
  for (const FormatCase& c : cases) check_format(checks, c);
}

namespace {

// The decimal digits of an unsigned 64-bit value, by subtraction (no division: the 32-bit
// runtime has no helper for it).
void decimal_of(std::uint64_t value, char* out) {
  // From 10^19, the largest power of ten below 2^64, down to 1. With one digit for each power, out
  // needs room for 20 digits and a terminator.
  static const std::uint64_t powers[] = {
      10000000000000000000ull, 1000000000000000000ull, 100000000000000000ull,
      10000000000000000ull, 1000000000000000ull, 100000000000000ull, 10000000000000ull,
      1000000000000ull, 100000000000ull, 10000000000ull, 1000000000ull, 100000000ull,
      10000000ull, 1000000ull, 100000ull, 10000ull, 1000ull, 100ull, 10ull, 1ull};
  // Set at the first digit written; from then on zeros count as digits.
  bool started = false;
  for (std::uint64_t power : powers) {
    int digit = 0;
    // At most nine rounds, because what is left is always less than ten times the power.
    while (value >= power) {
      value -= power;
      ++digit;
    }
    // Leading zeros are left out, but the last digit is written regardless, so 0 gives "0". For
    // 305, the 3 sets started, which lets the 0 through, and the 5 follows.
    if (digit || started || power == 1) {
      *out++ = static_cast<char>('0' + digit);
      started = true;
    }
  }
  *out = '\0';
}

}  // namespace

// Goes through three kinds of value in turn, each printed in all four formats. With another
// runtime the outputs are compared; without one, only the whole numbers at precision 0 can be
// checked.
void check_format_random(Checks* checks, int count_of_values) {
  Random random = {0x9E3779B97F4A7C15ull};
  const char* formats[] = {"%10.0lf", "%7.1f", "%.0f", "%.3f"};
  for (int k = 0; k < count_of_values; ++k) {
    std::uint64_t r = next(&random);
    double value;
    switch (k % 3) {
      case 0: {  // any finite double
        std::uint64_t bits = r;
        // An exponent field of all ones would be an infinity or a NaN. Flipping bit 62 turns 0x7FF
        // into 0x3FF, a finite value of magnitude 1 up to 2.
        if (((bits >> 52) & 0x7FF) == 0x7FF) bits ^= std::uint64_t{1} << 62;
        __builtin_memcpy(&value, &bits, sizeof value);
        break;
      }
      case 1:  // a count of clocks, as the harness converts it
        // The low six bits choose a shift of 0 to 63, so small counts occur as well as large ones.
        // The largest can round up to 2^64 in the conversion.
        value = static_cast<double>(r >> (r & 63));
        break;
      default:  // a short binary fraction: ties and near ties at the precisions above
        // A number of 24 bits divided by a power of two from 1 to 32768. The quotient is exact, so
        // 5 over 2 gives a true tie of 2.5 at precision 0.
        value = static_cast<double>(static_cast<std::int32_t>(r >> 40)) /
                static_cast<double>(std::uint32_t{1} << (r & 15));
        break;
    }
    for (const char* format : formats) {
      char ours[1400];
      own_sprintf(ours, format, value);
      Hex bits = {bits_of(value)};
      if (checks->gnu && checks->gnu->sprintf) {
        // Runtimes may round an exact tie differently, so the pair is left out and not counted as
        // a case either.
        if (exact_tie(value, precision_of(format))) continue;
        char theirs[1400];
        checks->gnu->sprintf(theirs, format, value);
        count(checks, same_text(theirs, ours),
              text("printf \"", format, "\" of ", bits, ": the GNU runtime prints [", theirs,
                   "], the runtime [", ours, "]"));
      } else if (k % 3 == 1 && precision_of(format) == 0) {
        // Without another runtime: the exact digits of a whole number below 2^64 + 1.
        char digits[24];
        // 2^64 is one more than the integer type holds, so casting it would be undefined; its 20
        // digits and terminator are copied instead.
        if (value == 0x1p64)
          __builtin_memcpy(digits, "18446744073709551616", 21);
        else
          decimal_of(static_cast<std::uint64_t>(value), digits);
        char expected[40];
        std::size_t length = length_of(digits);
        // Only "%10.0lf" has a 1 after the percent sign, and only there is the result padded to 10
        // columns: 999 gets seven blanks. Testing the length first keeps the unsigned subtraction
        // from wrapping.
        std::size_t pad = format[1] == '1' && length < 10 ? 10 - length : 0;
        for (std::size_t i = 0; i < pad; ++i) expected[i] = ' ';
        // One byte more than the length, to bring the terminator along.
        __builtin_memcpy(expected + pad, digits, length + 1);
        count(checks, same_text(expected, ours),
              text("printf \"", format, "\" of ", bits, ": expected [", expected, "], got [", ours,
                   "]"));
      }
    }
  }
}

// ---- memcpy, memset, strcmp ------------------------------------------------------------------

namespace {

// Bytes kept before and after a destination to show a write outside it.
constexpr std::size_t kGuard = 16;
// The arrays below are sized from this: a longer length in the tables needs a larger value here.
constexpr std::size_t kLongest = 10000;
// Aligned to 64, so that an offset added to the start is the misalignment actually tested. The
// spare bytes take the largest offset, 15.
alignas(64) unsigned char source[kLongest + 64];
alignas(64) unsigned char copied[kLongest + 2 * kGuard + 64];
alignas(64) unsigned char copied_by_gnu[kLongest + 2 * kGuard + 64];

// Every byte of the destination area after a copy or fill of `length` bytes at `at`: the
// copied bytes (or the fill value), and the guard pattern around them untouched.
bool area_is(const unsigned char* area, std::size_t size, std::size_t at, std::size_t length,
             const unsigned char* content, int fill) {
  // With content the bytes inside the range must be its own; with a null content they must all be
  // the fill value. Everything outside must still be the 0xA5 that guard wrote, so the two
  // patterns have to agree.
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char want = 0xA5;
    if (i >= at && i < at + length)
      want = content ? content[i - at] : static_cast<unsigned char>(fill);
    if (area[i] != want) return false;
  }
  return true;
}

// Compares the whole area, guard bytes included, so a stray write by either runtime shows as a
// difference too.
bool same_area(const unsigned char* a, const unsigned char* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Called before each copy or fill; without it, bytes left by an earlier case could pass for a
// correct result.
void guard(unsigned char* area, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) area[i] = 0xA5;
}

void check_copy(Checks* checks, std::size_t length, std::size_t from, std::size_t to) {
  // Neighbouring bytes differ by 7, so a copy shifted by one place shows, and the length in the
  // sum changes the content from case to case. The 16 extra bytes cover source offsets up to 15.
  for (std::size_t i = 0; i < length + 16; ++i)
    source[i] = static_cast<unsigned char>(i * 7 + length + 1);
  // Room for both guards and the largest offset: with to = 15 the copy ends 17 bytes before the
  // end of the area.
  std::size_t size = length + 2 * kGuard + 16;
  guard(copied, size);
  void* returned = runtime_memcpy(copied + kGuard + to, source + from, length);
  // memcpy must return its destination, so the pointer is checked as well as the bytes.
  bool passed = returned == copied + kGuard + to &&
                area_is(copied, size, kGuard + to, length, source + from, 0);
  // The other runtime is consulted only if the fixed check passed, and its result goes into the
  // same flag, so each call counts one case.
  if (passed && checks->gnu && checks->gnu->memcpy) {
    guard(copied_by_gnu, size);
    checks->gnu->memcpy(copied_by_gnu + kGuard + to, source + from, length);
    passed = same_area(copied, copied_by_gnu, size);
  }
  count(checks, passed,
        text("memcpy of ", Number{length}, " bytes from offset ", Number{from}, " to offset ",
             Number{to}));
}

// Works as check_copy does, with one fill value in place of source bytes.
void check_fill(Checks* checks, std::size_t length, std::size_t to, int value) {
  std::size_t size = length + 2 * kGuard + 16;
  guard(copied, size);
  void* returned = runtime_memset(copied + kGuard + to, value, length);
  // memset stores its value as an unsigned char, so 0x1234 must fill with 0x34.
  bool passed = returned == copied + kGuard + to &&
                area_is(copied, size, kGuard + to, length, nullptr, value & 0xFF);
  if (passed && checks->gnu && checks->gnu->memset) {
    guard(copied_by_gnu, size);
    checks->gnu->memset(copied_by_gnu + kGuard + to, value, length);
    passed = same_area(copied, copied_by_gnu, size);
  }
  count(checks, passed,
        text("memset of ", Number{length}, " bytes at offset ", Number{to}, " with ",
             Hex{static_cast<std::uint64_t>(value)}));
}

// strcmp promises only the sign of its result, so the results are reduced to -1, 0 or 1 before
// they are compared.
int sign(int value) { return value < 0 ? -1 : value > 0; }

}  // namespace

void check_memory_cases(Checks* checks) {
  // Every short length at every pair of offsets within 16 bytes: 65 * 16 * 16 = 16640 copies. Code
  // that treats the head, the blocks and the tail apart has all their combinations to get right.
  for (std::size_t length = 0; length <= 64; ++length)
    for (std::size_t from = 0; from < 16; ++from)
      for (std::size_t to = 0; to < 16; ++to) check_copy(checks, length, from, to);
  // Lengths at and beside powers of two, where a block loop gains or loses a round. The fills
  // below use them too.
  const std::size_t longer[] = {65, 100, 127, 128, 129, 200, 255, 4096, 4097, kLongest};
  for (std::size_t length : longer)
    for (std::size_t from : {0, 1, 7, 15})
      for (std::size_t to : {0, 3, 8, 15}) check_copy(checks, length, from, to);

  // 0x1234 has bits above the low byte, which must not reach memory.
  const int values[] = {0, 1, 0x5A, 0x80, 0xFF, 0x1234};
  for (std::size_t length = 0; length <= 64; ++length)
    for (std::size_t to = 0; to < 16; ++to)
      for (int value : values) check_fill(checks, length, to, value);
  for (std::size_t length : longer)
    for (std::size_t to : {0, 5, 15}) check_fill(checks, length, to, 0x01);

  struct CompareCase {
    const char* a;
    const char* b;
    int sign;
  };
  // The characters above 0x7F test that bytes are compared as unsigned: "\x80" must come after
  // "a", while as a signed char it would come before.
  const CompareCase compares[] = {
      {"", "", 0},         {"a", "a", 0},    {"rounds", "rounds", 0}, {"a", "b", -1},
      {"b", "a", 1},       {"abc", "abd", -1}, {"ab", "abc", -1},     {"abc", "ab", 1},
      {"\x80", "a", 1},    {"a", "\xff", -1},  {"", "a", -1},         {"coro1", "coro1-setjmp", -1},
  };
  for (const CompareCase& c : compares) {
    int ours = sign(runtime_strcmp(c.a, c.b));
    bool passed = ours == c.sign;
    // The expected sign is checked first, so agreement between two wrong results does not pass.
    if (checks->gnu && checks->gnu->strcmp) passed = passed && sign(checks->gnu->strcmp(c.a, c.b)) == ours;
    count(checks, passed, text("strcmp of [", c.a, "] and [", c.b, "]"));
  }
}

// ---- strtod ----------------------------------------------------------------------------------

namespace {

struct ParseCase {
  const char* text;
  double value;
  // Characters from the start of the text to where end must point, leading blanks included. 0
  // means that no number was found and end is back at the start, even if a sign was read.
  int consumed;
};

// Counts one case against the table and, with another runtime, a second one against its value and
// end.
void check_parse(Checks* checks, const char* input, double expected, int consumed) {
  char* end = nullptr;
  double value = runtime_strtod(input, &end);
  // A text of hundreds of characters would crowd the values after it out of the report line.
  const char* shown = length_of(input) > 80 ? "(a long text)" : input;
  // Comparing bits holds "-0" to the negative zero and tells neighbouring doubles apart.
  count(checks, bits_of(value) == bits_of(expected) && end == input + consumed,
        text("strtod of [", shown, "]: expected ", Hex{bits_of(expected)}, " after ",
             Number{static_cast<std::uint64_t>(consumed)}, " characters, got ", Hex{bits_of(value)},
             " after ", Number{static_cast<std::uint64_t>(end - input)}));
  if (checks->gnu && checks->gnu->strtod) {
    char* their_end = nullptr;
    double theirs = checks->gnu->strtod(input, &their_end);
    count(checks, bits_of(theirs) == bits_of(value) && their_end == end,
          text("strtod of [", shown, "]: the GNU runtime reads ", Hex{bits_of(theirs)},
               ", the runtime ", Hex{bits_of(value)}));
  }
}

}  // namespace

void check_parse_cases(Checks* checks) {
  const double infinity = __builtin_inf();
  // Each value is the double that must result, written in hexadecimal where its last bit is the
  // point. "9007199254740993" lies halfway between two doubles and goes to the even one, 2^53.
  const ParseCase cases[] = {
      // What the reference program reads, and the forms around it.
      {"0", 0.0, 1},
      {"48", 48.0, 2},
      {"2.5", 2.5, 3},
      {"0.02", 0x1.47ae147ae147bp-6, 4},
      {".5", 0.5, 2},
      {"5.", 5.0, 2},
      {"007", 7.0, 3},
      {"1e3", 1000.0, 3},
      {"1E-3", 0x1.0624dd2f1a9fcp-10, 4},
      {"1.5e-3x", 0x1.89374bc6a7efap-10, 6},
      {"  -12.5e+3x", -12500.0, 10},
      {"-0", -0.0, 2},
      // An exponent without digits is not part of the number; no digits, no number.
      {"1e", 1.0, 1},
      {"1e+", 1.0, 1},
      {".", 0.0, 0},
      {"", 0.0, 0},
      {"abc", 0.0, 0},
      {"-", 0.0, 0},
      {"+.e1", 0.0, 0},
      // The nearest double, ties to even, however many digits it takes to tell.
      {"0.1", 0x1.999999999999ap-4, 3},
      {"0.000001", 0x1.0c6f7a0b5ed8dp-20, 8},
      {"2600000000.5", 2600000000.5, 12},
      {"9007199254740993", 0x1p53, 16},
      {"9007199254740995", 0x1.0000000000002p53, 16},
      {"9007199254740993.00000000000000000000001", 0x1.0000000000001p53, 40},
      {"18446744073709551615", 0x1p64, 20},
      {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96, 30},
      {"3.14159265358979323846264338327950288", 0x1.921fb54442d18p+1, 37},
      {"1.00000000000000011102230246251565404236316680908203125", 1.0, 55},
      {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p+0, 55},
      // The ends of the range: subnormals, the largest double, beyond.
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022, 23},
      {"2.2250738585072012e-308", 0x1p-1022, 23},
      {"4.9406564584124654e-324", 0x0.0000000000001p-1022, 23},
      {"2.4703282292062327e-324", 0.0, 23},
      {"2.4703282292062328e-324", 0x0.0000000000001p-1022, 23},
      {"1.7976931348623157e308", 0x1.fffffffffffffp1023, 22},
      {"1.7976931348623158e308", 0x1.fffffffffffffp1023, 22},
      {"1.7976931348623159e308", infinity, 22},
      {"1e400", infinity, 5},
      {"-1e400", -infinity, 6},
      {"1e-400", 0.0, 6},
  };
  for (const ParseCase& c : cases) check_parse(checks, c.text, c.value, c.consumed);

  // Halfway between 1 and the next double, then a 1 far beyond the digits kept exactly: the
  // tie is broken upwards by that last digit alone.
  static char long_text[1000];
  const char half[] = "1.00000000000000011102230246251565404236316680908203125";
  // at ends up as the length of the whole text, 55 + 850 + 1 = 906, which is also the number of
  // characters to be consumed.
  std::size_t at = 0;
  for (const char* c = half; *c; ++c) long_text[at++] = *c;
  for (int k = 0; k < 850; ++k) long_text[at++] = '0';
  long_text[at++] = '1';
  long_text[at] = '\0';
  check_parse(checks, long_text, 0x1.0000000000001p+0, static_cast<int>(at));
  // With the last 1 turned into a 0 the same length of text is an exact tie again and must go to
  // the even neighbour, 1.
  long_text[at - 1] = '0';
  check_parse(checks, long_text, 1.0, static_cast<int>(at));
}

// The round trip needs no other runtime, as the value printed is itself the expected result; the
// random decimals after it do need one.
void check_parse_round_trips(Checks* checks, int count_of_values) {
  Random random = {0xD1B54A32D192ED03ull};
  for (int k = 0; k < count_of_values; ++k) {
    std::uint64_t r = next(&random);
    // A double between 2^-16 and 2^72 of either sign, printed with 40 decimals: far more than
    // it takes to tell it from its neighbours, so reading it back must give it again.
    std::uint64_t bits = (r & 0x800FFFFFFFFFFFFFull) | (std::uint64_t{1023 - 16 + static_cast<std::uint32_t>(r >> 52) % 88} << 52);
    double value;
    __builtin_memcpy(&value, &bits, sizeof value);
    char printed[1400];
    // The closest neighbours in this range lie 2^-68 apart, about 3 * 10^-21, while 40 decimals
    // are off by at most half of 10^-40.
    own_sprintf(printed, "%.40f", value);
    char* end = nullptr;
    double back = runtime_strtod(printed, &end);
    // end must have reached the terminator: stopping early could still give the right value once
    // enough digits were read.
    count(checks, bits_of(back) == bits && *end == '\0',
          text("strtod of printf's [", printed, "]: expected ", Hex{bits}, ", got ",
               Hex{bits_of(back)}));

    if (checks->gnu && checks->gnu->strtod) {
      // A decimal of 1 to 25 random digits and a random exponent, read by both.
      char decimal[64];
      // At most 25 digits, a point, an e, a sign, three exponent digits and a terminator are
      // written, 32 characters in all.
      std::size_t at = 0;
      // Cast to 32 bits before the remainder, because a 64-bit one would need the division helper
      // that the 32-bit runtime lacks.
      int digits = 1 + static_cast<int>(static_cast<std::uint32_t>(r) % 25);
      std::uint64_t d = next(&random);
      for (int i = 0; i < digits; ++i) {
        // The point goes in before the second digit, so a single digit has none: "7e5", but
        // "7.1e5".
        if (i == 1) decimal[at++] = '.';
        // Three bits give 0 to 7 and two single bits add 0 to 2, so the digit stays within 0 to 9
        // without a division.
        decimal[at++] = static_cast<char>('0' + (d & 7) + ((d >> 3) & 1) + ((d >> 4) & 1));
        // Rotating by the five bits just used keeps them in play, since 25 digits take more than
        // the 64 bits of one draw.
        d = d >> 5 | d << 59;
      }
      decimal[at++] = 'e';
      // From -320 to 319, which reaches past both ends: subnormals below and infinity above.
      int exponent = static_cast<int>(static_cast<std::uint32_t>(r >> 8) % 640) - 320;
      // decimal_of takes an unsigned value, so the sign is written first and the exponent made
      // positive.
      if (exponent < 0) {
        decimal[at++] = '-';
        exponent = -exponent;
      }
      char exponent_digits[24];
      decimal_of(static_cast<std::uint64_t>(exponent), exponent_digits);
      for (const char* c = exponent_digits; *c; ++c) decimal[at++] = *c;
      decimal[at] = '\0';
      char* their_end = nullptr;
      double theirs = checks->gnu->strtod(decimal, &their_end);
      double ours = runtime_strtod(decimal, &end);
      count(checks, bits_of(theirs) == bits_of(ours) && their_end == end,
            text("strtod of [", decimal, "]: the GNU runtime reads ", Hex{bits_of(theirs)},
                 ", the runtime ", Hex{bits_of(ours)}));
    }
  }
}

// ---- the command line ------------------------------------------------------------------------

void check_command_lines(Checks* checks) {
  struct CommandLineCase {
    const char* line;
    // Slots without an initialiser are null. The count below stops at the first of them, so a row
    // may hold up to six arguments.
    const char* arguments[6];  // up to a null
  };
  // Backslashes are special only before a quote: each pair gives one, and an odd one left over
  // makes the quote literal, so three and a quote give \" in the argument. Elsewhere they stand
  // for themselves. A doubled quote inside quotes gives one quote and the quoting goes on.
  const CommandLineCase cases[] = {
      {"corobench_reference.exe", {"corobench_reference.exe"}},
      {"\"C:\\Program Files\\corobench_reference.exe\" rounds 48 2",
       {"C:\\Program Files\\corobench_reference.exe", "rounds", "48", "2"}},
      {"C:\\bench\\x.exe   rounds\t\t0.5  ", {"C:\\bench\\x.exe", "rounds", "0.5"}},
      {"x \"a b c\" d e", {"x", "a b c", "d", "e"}},
      {"x \"ab\\\"c\" \"\\\\\" d", {"x", "ab\"c", "\\", "d"}},
      {"x a\\\\\\b d\"e f\"g h", {"x", "a\\\\\\b", "de fg", "h"}},
      {"x a\\\\\\\"b c d", {"x", "a\\\"b", "c", "d"}},
      {"x a\\\\\\\\\"b c\" d e", {"x", "a\\\\b c", "d", "e"}},
      {"x a\"b\"\" c d", {"x", "ab\" c d"}},
      {"x \"\" y", {"x", "", "y"}},
      {"x a\\", {"x", "a\\"}},
      {"x a\\\\\"", {"x", "a\\"}},
      {"\"a b\"c\\d\" e", {"a bc\\d e"}},
  };
  for (const CommandLineCase& c : cases) {
    int expected = 0;
    while (expected < 6 && c.arguments[expected]) ++expected;
    // Room for the arguments and for the null pointer after the last one.
    char* argv[16];
    char characters[256];
    // The first call passes no arrays and only counts; the second fills them. Both must give the
    // same number, as a caller would size its arrays by the first.
    int counted = split_command_line(c.line, nullptr, nullptr);
    int argc = split_command_line(c.line, argv, characters);
    // argv[argc] is read only once argc is known to equal the expected count, which keeps the
    // index within the array.
    bool passed = counted == argc && argc == expected && argv[argc] == nullptr;
    for (int k = 0; passed && k < argc; ++k) passed = same_text(argv[k], c.arguments[k]);
    Line line = text("command line [", c.line, "]: got");
    // The line is built for failed cases too, where argc may be anything, so the number of slots
    // bounds the loop as well.
    for (int k = 0; k < argc && k < 16; ++k) {
      add(&line, " [");
      add(&line, argv[k]);
      add(&line, "]");
    }
    count(checks, passed, line);
  }
}

// ---- the jump buffer -------------------------------------------------------------------------

namespace {

alignas(16) unsigned char other_stack[65536];
#if defined(__i386__) || defined(_M_IX86)
typedef JumpBufferX86 Layout;
// On 32-bit Windows, fs:0 holds the head of the thread's chain of exception registrations.
std::uintptr_t registration() { return __readfsdword(0); }
void set_registration(std::uintptr_t value) {
  // The memory clobber keeps the compiler from moving other memory accesses across this store.
  __asm__ volatile("movl %0, %%fs:0" : : "r"(value) : "memory");
}
#else
typedef JumpBufferX64 Layout;
#endif

// The probe's record together with the buffer it saves into. The probe points at the buffer inside
// the same object, so a run must be judged from here and not from a moved copy.
struct JumpRun {
  JumpProbe probe;
  Layout buffer;
};

// Clears the whole record before filling in the inputs, so that nothing left by an earlier run can
// pass for a result of this one.
void run(JumpRun* jump_run, void* save, void* restore, std::uintptr_t frame, int value,
         bool add_registration) {
  *jump_run = {};
  jump_run->probe.save = save;
  jump_run->probe.restore = restore;
  jump_run->probe.buffer = &jump_run->buffer;
  // The stack grows downwards, so the probe gets the address just past the array's end.
  jump_run->probe.other_stack = other_stack + sizeof other_stack;
  jump_run->probe.frame = frame;
  jump_run->probe.value = static_cast<std::uintptr_t>(value);
  jump_run->probe.add_registration = add_registration;
#if defined(__i386__) || defined(_M_IX86)
  // Read before the probe runs, so that the chain can be put back as it was if the two differ
  // afterwards.
  std::uintptr_t before = registration();
  run_jump_probe(&jump_run->probe);
  // A restore that left the probe's registration on the chain would leave it pointing into a
  // stack that is no longer used.
  if (registration() != before) set_registration(before);
#else
  run_jump_probe(&jump_run->probe);
#endif
}

// Everything the save stored and the restore brought back, against what the probe loaded.
bool as_saved(const JumpRun& r, bool own_runtime, Line* line) {
  const JumpProbe& p = r.probe;
  const Layout& b = r.buffer;
  // A restore with 0 must arrive as 1, so that the code after the save can tell it from the first
  // return.
  int expected_value = p.value ? static_cast<int>(p.value) : 1;
  bool passed = static_cast<int>(p.landed_value) == expected_value;
  if (!passed) add(line, " (the value)");
  // Register k was given the pattern times k + 1. The values all differ, so two registers
  // exchanged are found as surely as one lost.
  for (int k = 0; k < kProbeRegisters; ++k)
    if (p.landed[k] != kSavedPattern * static_cast<std::uintptr_t>(k + 1)) {
      add(line, " (a callee-saved register after the restore)");
      passed = false;
    }
#if defined(__i386__) || defined(_M_IX86)
  if (p.landed_sp != p.sp_at_call + 8) add(line, " (the stack pointer)"), passed = false;
  // The same multiples as in the registers, in the order ebx, ebp, esi, edi.
  if (b.ebx != kSavedPattern || b.ebp != 2 * kSavedPattern || b.esi != 3 * kSavedPattern ||
      b.edi != 4 * kSavedPattern)
    add(line, " (the saved registers)"), passed = false;
  // The saved esp lies four bytes below sp_at_call, the size of the return address that a call
  // pushes.
  if (b.esp != p.sp_at_call - 4 || b.eip != p.resume) add(line, " (stack pointer, resume)"), passed = false;
  if (b.registration != p.landed_registration) add(line, " (the registration)"), passed = false;
  if (b.marker != kJumpMarker) add(line, " (the marker)"), passed = false;
  // These words are checked for the runtime's own save alone, which clears them; the other runtime
  // fills them with values of its own.
  if (own_runtime) {
    bool rest_clear = b.try_level == kNoTryLevel && b.unwind_routine == 0;
    for (std::uint32_t word : b.unwind_data) rest_clear = rest_clear && word == 0;
    if (!rest_clear) add(line, " (try level, unwind routine and data)"), passed = false;
  }
#else
  (void)own_runtime;
  if (p.landed_sp != p.sp_at_call) add(line, " (the stack pointer)"), passed = false;
  // The order of this list has to be that in which the probe numbers its registers, as the place
  // gives the multiple expected.
  const std::uint64_t saved[8] = {b.rbx, b.rbp, b.rsi, b.rdi, b.r12, b.r13, b.r14, b.r15};
  for (int k = 0; k < 8; ++k)
    if (saved[k] != kSavedPattern * static_cast<std::uint64_t>(k + 1))
      add(line, " (a saved register)"), passed = false;
  // The frame word is stored as passed, which is why a recognisable value is used for the
  // runtime's own runs.
  if (b.frame != p.frame) add(line, " (the frame word)"), passed = false;
  if (b.rsp != p.sp_at_call || b.rip != p.resume) add(line, " (stack pointer, resume)"), passed = false;
  if (b.mxcsr != kSavedMxcsr || b.x87_control != kSavedX87) add(line, " (saved control words)"), passed = false;
  // The x87 control word has 16 bits; the mask drops whatever else the wider field holds.
  if (p.landed_mxcsr != kSavedMxcsr || (p.landed_x87_control & 0xFFFF) != kSavedX87)
    add(line, " (control words after the restore)"), passed = false;
  // Windows on x64 has ten callee-saved vector registers, xmm6 to xmm15. All 16 bytes are checked,
  // both in the buffer and after the restore.
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 16; ++j) {
      if (b.xmm[k][j] != saved_xmm_byte(k, j)) add(line, " (a saved xmm register)"), passed = false;
      if (p.landed_xmm[k][j] != saved_xmm_byte(k, j))
        add(line, " (an xmm register after the restore)"), passed = false;
    }
#endif
  // A mismatch does not end the checks above, so line names everything that went wrong at once.
  return passed;
}

}  // namespace

void check_jumps(Checks* checks) {
#if defined(__i386__) || defined(_M_IX86)
  void* own_save = reinterpret_cast<void*>(runtime_setjmp3);
#else
  void* own_save = reinterpret_cast<void*>(runtime_setjmp);
#endif
  // As plain pointers, the save and restore of either runtime go through the same run function.
  void* own_restore = reinterpret_cast<void*>(runtime_longjmp);
  static JumpRun ours, theirs;
  // x86: once more with a registration of the probe's own on the chain at the restore, which the
  // runtime's restore must take off again.
  const int runs = sizeof(void*) == 4 ? 2 : 1;
  // On 32 bits the cast keeps the low half, 0x89ABCDEF.
  const std::uintptr_t frame = static_cast<std::uintptr_t>(0x0123456789ABCDEFull);
  // The 0 is there for the rule that a restore with 0 lands as 1.
  for (int value : {1, 0, 7}) {
    for (int k = 0; k < runs; ++k) {
      bool add_registration = k == 1;
      run(&ours, own_save, own_restore, frame, value, add_registration);
      Line line = text("jump buffer, restored with ", Number{static_cast<std::uint64_t>(value)},
                       add_registration ? " over a registration of its own" : "", ": not as saved");
      // as_saved appends its findings to the very line that count receives by reference, so they
      // are in it by the time it is reported.
      count(checks, as_saved(ours, true, &line), line);
      // The run with an added registration tests the runtime's own restore only, so it has no
      // counterpart to compare with.
      if (add_registration || !checks->gnu || !checks->gnu->save) continue;

      // The GNU runtime's save and restore, which unwinds when the frame word is set: every
      // word the two runtimes both define is the same, and its restore brings back the same.
      run(&theirs, checks->gnu->save, checks->gnu->restore, 0, value, false);
      // Repeated with the frame word 0 to match the other run. The stack pointer is among the
      // values compared, so both runs must save at the same stack address.
      run(&ours, own_save, own_restore, 0, value, false);
      Line other = text("jump buffer, restored with ", Number{static_cast<std::uint64_t>(value)},
                        ": the GNU runtime's");
      // Passing false leaves out the words that only the runtime's own save clears; those both
      // define are compared directly below.
      bool passed = as_saved(theirs, false, &other);
#if defined(__i386__) || defined(_M_IX86)
      // Words 0 to 6, 8 and 9: all but the try level and the unwind data, which that runtime
      // fills from the registration record and leaves as they were.
      std::uint32_t a[16], b[16];
      __builtin_memcpy(a, &ours.buffer, sizeof a);
      __builtin_memcpy(b, &theirs.buffer, sizeof b);
      for (int k : {0, 1, 2, 3, 4, 5, 6, 8, 9})
        if (a[k] != b[k]) add(&other, " (a word differs from the runtime's)"), passed = false;
#else
      const unsigned char* a = reinterpret_cast<const unsigned char*>(&ours.buffer);
      const unsigned char* b = reinterpret_cast<const unsigned char*>(&theirs.buffer);
      // All but the two reserved bytes after the x87 control word.
      for (std::size_t k = 0; k < sizeof(Layout); ++k)
        if (k != 94 && k != 95 && a[k] != b[k])
          add(&other, " (a byte differs from the runtime's)"), passed = false;
#endif
      count(checks, passed, other);
    }
  }
}

// ---- the output streams ----------------------------------------------------------------------

namespace {

struct Captured {
  // The longest output here is 10200 bytes; capture drops anything beyond the array and still
  // reports success.
  char bytes[20000];
  std::size_t length;
  // Counts attempts, failed ones too, since capture adds to it before it looks at failing.
  int writes;
  std::size_t largest_write;
  bool failing;
} captured;

// Stands in for the function that writes to a handle. Output is appended, so several writes
// between two resets add up to one text.
bool capture(std::uint32_t, const char* bytes, std::size_t length) {
  ++captured.writes;
  if (length > captured.largest_write) captured.largest_write = length;
  if (captured.failing) return false;
  for (std::size_t k = 0; k < length && captured.length < sizeof captured.bytes; ++k)
    captured.bytes[captured.length++] = bytes[k];
  return true;
}

// The bytes have no terminator, so the lengths must agree before they are compared.
bool captured_is(const char* text) {
  std::size_t length = length_of(text);
  if (captured.length != length) return false;
  for (std::size_t k = 0; k < length; ++k)
    if (captured.bytes[k] != text[k]) return false;
  return true;
}

Stream test_stream;

// Each group of expectations starts here. Clearing the stream drops pending bytes and the failure
// mark; for the capture a length of 0 is enough, as bytes beyond it are not read.
void reset(bool buffered) {
  test_stream = {};
  test_stream.standard_handle = 0xFFFFFFF5;  // STD_OUTPUT_HANDLE; never reached
  test_stream.buffered = buffered;
  captured.length = 0;
  captured.writes = 0;
  captured.largest_write = 0;
  captured.failing = false;
}

// Goes through format_text and the stream's own writer, the path of a printf to a stream, and
// passes on its length or -1.
int print(Stream* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = format_text(stream_text_writer, stream, format, arguments);
  va_end(arguments);
  return length;
}

void expect(Checks* checks, bool passed, const char* what) {
  count(checks, passed, text("stream: ", what));
}

}  // namespace

void check_streams(Checks* checks) {
  // stream_writer is shared by the whole program, so it is put back at the end. An early return in
  // between would leave later output going to the capture.
  HandleWriter kept = stream_writer;
  stream_writer = capture;

  reset(true);
  // The expectations below run on one after another without a reset, each building on what the
  // stream and the capture hold from the last.
  bool put = stream_put(&test_stream, "a\nb", 3);
  expect(checks, put && captured.writes == 0, "a buffered stream writes nothing before a flush");
  expect(checks, stream_flush(&test_stream) && captured_is("a\r\nb"),
         "a flush writes what is pending, each line end as CR LF");
  expect(checks, stream_flush(&test_stream) && captured.writes == 1,
         "a flush with nothing pending writes nothing");
  // "x=-1" and the line end are 5 characters, though 6 are written. The text captured earlier is
  // still in front.
  expect(checks, print(&test_stream, "x=%i\n", -1) == 5 && stream_flush(&test_stream) &&
                     captured_is("a\r\nbx=-1\r\n"),
         "printf counts the characters it was given, before the line ends' translation");

  reset(false);
  stream_put(&test_stream, "e\n", 2);
  expect(checks, captured_is("e\r\n") && captured.writes == 1,
         "an unbuffered stream writes at once");

  reset(true);
  static char many[10000];
  // Every 50th character is a line end, so 200 of the 10000 bytes become two and 10200 are
  // expected.
  for (std::size_t k = 0; k < sizeof many; ++k) many[k] = k % 50 == 49 ? '\n' : 'x';
  stream_put(&test_stream, many, sizeof many);
  stream_flush(&test_stream);
  bool whole = captured.length == sizeof many + sizeof many / 50;
  // at runs ahead of k by one for each line end passed. The loop stops at the first mismatch, and
  // the lengths have been compared before, so at stays within what was captured.
  for (std::size_t k = 0, at = 0; whole && k < sizeof many; ++k) {
    if (many[k] == '\n') whole = captured.bytes[at++] == '\r';
    whole = whole && captured.bytes[at++] == many[k];
  }
  // The size is checked as well as the content, since a single large write would give the same
  // bytes.
  expect(checks, whole && captured.largest_write <= kStreamBuffer,
         "more than a buffer goes out whole, a buffer at a time");

  reset(true);
  captured.failing = true;
  // The put only fills the buffer, so it succeeds even though the writer is set to fail.
  expect(checks, stream_put(&test_stream, "abc", 3) && !test_stream.failed,
         "a failure shows only when the stream writes");
  expect(checks, !stream_flush(&test_stream) && test_stream.failed,
         "a failed write fails the flush and marks the stream");
  captured.failing = false;
  // Only "d" may come out: "abc" must not be tried again once writing works. The successful flush
  // must not clear failed either.
  stream_put(&test_stream, "d", 1);
  expect(checks, stream_flush(&test_stream) && captured_is("d") && test_stream.failed,
         "what a failed write held is dropped, and the mark stays");

  reset(false);
  captured.failing = true;
  // Without a buffer the write happens inside the call, so its failure can still reach the result.
  expect(checks, print(&test_stream, "%s", "lost") == -1 && test_stream.failed,
         "printf on an unbuffered stream whose write fails returns -1");

  stream_writer = kept;
}
