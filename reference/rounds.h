// Paired rounds: each row timed against its floor in one process, the row's entry and the
// floor's alternating in short rounds in a balanced order (row, floor, floor, row), so that a
// slow stretch of the machine hits both alike. A floor that is a sum is paired part by part
// (row, part 1, part 2, part 2, part 1, row). What a user would take instead (and on request
// every other line) is timed the same way on its own, and one floor is paired against a copy of
// itself at another place in the program, as a control of what the schedule and placement can
// resolve. A run places its stack and its input where it is told, so that a report can step
// through placements.
//
// A probe of the core clock is read between every two rounds, so that each round carries the
// readings from just before and just after it. Every round of every series is printed, and the
// reader works out the figures:
//
//   rounds series=<count> loops=<chain loops> spread-loops=<spread loops> adds=<per loop>
//          chains=<spread chains> forward-loops=<forwarding loops> links=<per loop>
//          short-loops=<short forwarding loops> short-links=<per loop>
//   placement stack=<offset> data=<offset> stack-at=<address> input-at=<address>
//             code-at=<address of the first line's entry>
//   line <id> slice=<bytes or -> <label>
//   series <id> n=<transfers per execution> a=<line ids> b=<line ids or ->
//   probe <k> <chain once> <chain twice> <spread once> <spread twice> <forward once>
//         <forward twice> <short once> <short twice>
//   round <series id> <k of the probe before> <counter clocks of each execution, in order>
//   failure <series id> <line id> x=<value> n=<count>
//
// followed by an empty line. A series whose part returns anything but its count stops there: a
// failure in the calibration is printed after the series, one in a round in its place, and a
// probe after it, so that every round's probe before it was read just before it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reference/reference.h"

struct Series {
  const char* id;
  const Line* a[kMaxParts];  // the row, or the line timed on its own
  int a_count;
  const Line* b[kMaxParts];  // its floor, part by part; none for a line on its own
  int b_count;
  std::uint32_t n;  // transfers per execution, so that the longest part takes the target time
  bool failed;      // a part returned failed_value rather than n; the series is not run again
  const Line* failed_line;
  std::uint32_t failed_value;
};

constexpr std::size_t kMaxSeries = kMaxLines;

// Where a run puts what its rows touch: its rounds `stack` bytes further down the stack than
// they would run, every frame of the rows with them, and their input `data` bytes past the
// buffer's start.
struct Placement {
  std::uint32_t stack;
  std::uint32_t data;
};
constexpr std::uint32_t kMaxStackOffset = 65536;
constexpr std::uint32_t kMaxDataOffset = 65536;
// Every frame keeps its alignment.
constexpr std::uint32_t kStackOffsetMultiple = 16;

struct Schedule {
  Series series[kMaxSeries];
  std::size_t count;
  Placement placement;
};

// The series of this configuration, as the row table and the registry say: every row it runs
// against its floor, the control, what a user would take instead on its own, and with every_line
// each other line of the catalogue that no pair holds, on its own. Lines in no series are neither
// prepared nor printed.
void plan_series(const Lines* lines, Schedule* schedule, bool every_line = false);

// Prepares and calibrates every series, then times round after round of every series in turn
// until `seconds` have passed, printing as it goes. target_seconds is the time of one execution
// of a series' longest part.
void run_rounds(Schedule* schedule, const Lines* lines, double seconds, double target_seconds,
                double counter_hz);

// The most that `corobench_reference rounds SECONDS MILLISECONDS` takes: a day of rounds, and
// executions of a second each, so that every count of counter clocks made from them fits.
constexpr double kMaxRoundSeconds = 86400;
constexpr double kMaxRoundMilliseconds = 1000;

// Reads SECONDS or MILLISECONDS: true where the whole text is a number above 0 and at most
// `most`, written with digits and at most one decimal point (no sign, space, exponent, "0x",
// "inf" or "nan").
bool read_round_argument(const char* text, double most, double* value);

// Reads the options after SECONDS and MILLISECONDS: stack=BYTES (digits alone, a multiple of
// kStackOffsetMultiple up to kMaxStackOffset), data=BYTES (up to kMaxDataOffset) and lines=all, each at most once.
// False, with `wrong` pointing at the first option not taken, where one is not.
bool read_round_options(int count, char* const* options, Placement* placement, bool* every_line,
                        const char** wrong);
