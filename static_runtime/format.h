// printf's conversions, as far as the programs use them, and exact: "%i" and "%d" (also with
// "l", and "ll" for 64 bits), "%u" (likewise), "%s", and "%f" ("%lf" the same) with a
// precision from 0 to kMaxFixedPrecision; the flag "-" and a field width on any of them.
//
// "%f" prints the double's exact value rounded to the precision, ties to even, as glibc and the
// Universal CRT do (the older msvcrt.dll rounds a tie away from zero): 2^64 prints all twenty of
// its digits, 2.5 with "%.0f" prints 2. Infinities and NaNs print as "inf" and "nan", after a
// "-" for a negative sign.
//
// Anything else (another conversion or flag, "*", "%%") is refused: the whole call then writes
// nothing more and returns -1, so that a format the runtime does not know cannot pass for one it
// printed.
#pragma once

#include <cstdarg>
#include <cstddef>

constexpr int kMaxFixedPrecision = 40;

// Where formatted text goes: false when it could not be written.
typedef bool (*TextWriter)(void* destination, const char* text, std::size_t length);

// Writes format with its arguments through write; returns the number of characters written, or
// -1 when a write failed or the format holds a conversion not listed above.
int format_text(TextWriter write, void* destination, const char* format, va_list arguments);

// sprintf's core: the text into buffer, which must be large enough, with a terminating zero;
// returns its length without that zero, or -1 (buffer then holds what came before the refusal).
int format_into(char* buffer, const char* format, va_list arguments);
