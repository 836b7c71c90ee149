// The cases of the Microsoft programs' static runtime (static_runtime/), plain C++ with no test
// framework, so that they run in two places: in the GNU-ABI twins beside the GNU configurations'
// runtime, msvcrt.dll, whose functions each case is also checked against
// (static_runtime_test.cpp, at every optimisation level), and in a Microsoft-mode program that
// links the runtime as the programs do (static_runtime_check.cpp).
#pragma once

#include <cstddef>

// The GNU configurations' runtime functions that the cases are checked against; null members
// (and a null GnuRuntime) where there is none.
struct GnuRuntime {
  int (*sprintf)(char* buffer, const char* format, ...);
  void* (*memcpy)(void* destination, const void* source, std::size_t length);
  void* (*memset)(void* destination, int value, std::size_t length);
  int (*strcmp)(const char* a, const char* b);
  double (*strtod)(const char* text, char** end);
  void* save;     // _setjmp3 on x86, _setjmp on x86-64
  void* restore;  // longjmp
};

struct Checks {
  void (*report)(const char* line);  // called with one line per failed case
  const GnuRuntime* gnu;
  int cases;
  int failed;
};

// printf's conversions, from a table of cases (ties, huge and tiny values, widths, refused
// formats) and from random values; exact ties are not compared with msvcrt.dll, which rounds
// them away from zero.
void check_format_cases(Checks* checks);
void check_format_random(Checks* checks, int count);
// memcpy and memset of every length from 0 to 64 at every alignment within 16 bytes, and longer
// ones; strcmp.
void check_memory_cases(Checks* checks);
// strtod, from a table and by reading back random values printed exactly.
void check_parse_cases(Checks* checks);
void check_parse_round_trips(Checks* checks, int count);
// The command line's split into arguments.
void check_command_lines(Checks* checks);
// The jump-buffer save and restore: every word of the buffer, and every callee-saved register
// (on x86-64 also xmm6 to xmm15, MXCSR and the x87 control word) after a restore made on
// another stack with other values in all of them.
void check_jumps(Checks* checks);
// The output streams' buffering, line ends and failures, through a writer of the tests' own.
void check_streams(Checks* checks);
