// The benchmark harness: the row table, the timed runner with its best-of-five rule, the
// time-stamp counter and the report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/settings.h"
#include "harness/rows.h"

// Every test entry: the data and its length in, the row's value out (printed signed).
typedef std::uint32_t (*TestFn)(std::uint8_t* data, std::uint32_t count);

// On what kind of control transfer a row is built; a configuration leaves out at most one kind.
enum RunnerFlag : int {
  kRegisterPairRow = 0,
  kJumpBufferRow = 1,
  kNeitherSwitchRow = 2,
};
// Each kind by name, as the configurations' tables name the kind they leave out (SKIPPED_FLAG).
constexpr const char* kRunnerFlagNames[] = {"register-pair", "jump-buffer", "neither"};

// The rows' entries, declared by the table, so that a row is added without an include.
#define COROBENCH_DECLARE_ENTRY(name, label, entry, flag, floor, releases) \
  std::uint32_t entry(std::uint8_t* data, std::uint32_t count);
COROBENCH_ROWS(COROBENCH_DECLARE_ENTRY)
#undef COROBENCH_DECLARE_ENTRY

// Without the register-pair switch the rows of that kind are built on the jump buffer: stand-ins
// that must never be timed as the technique, so such a configuration has to leave them out.
static_assert(COROBENCH_REGISTER_PAIR || config::settings.skipped_flag == kRegisterPairRow,
              "a configuration without the register-pair switch must leave its rows out");

// A row of the table in harness/rows.h.
struct Row {
  const char* name;    // the row's id as a C name: its underscores are the id's dashes
  const char* format;  // the label padded to kLabelWidth columns, then the value and the time field
  TestFn entry;
  int flag;
};

constexpr std::size_t kLabelWidth = 17;

constexpr std::uint32_t kDataLength = 10000000;
constexpr int kExecutionsPerRow = 5;
constexpr std::uint32_t kNotRunResult = 99999999;
// What an entry returns over test_data when its technique works: every byte is 1.
constexpr std::uint32_t kExpectedSum = kDataLength;
constexpr double kDashThreshold = 1000.0;
constexpr char kTimeFormat[] = "%10.0lf";
constexpr char kDashField[] = "----//----";

extern std::uint8_t test_data[kDataLength];
extern std::uint64_t clock_start;
extern std::uint64_t clock_end;
extern char time_text[1024];

#define COROBENCH_COUNT_ROW(name, label, entry, flag, floor, releases) +1
constexpr std::size_t kRowCount = 0 COROBENCH_ROWS(COROBENCH_COUNT_ROW);
#undef COROBENCH_COUNT_ROW
extern const Row rows[kRowCount];

#if COROBENCH_EXPORT_RDTSC
#define COROBENCH_RDTSC_LINKAGE __declspec(dllexport)
#else
#define COROBENCH_RDTSC_LINKAGE
#endif

// The processor's 64-bit time-stamp counter.
COROBENCH_RDTSC_LINKAGE std::uint64_t rdtsc();

// Whether this configuration runs the rows of a runner flag. Where it leaves nothing out, the
// answer is settled at compile time and the runner never looks at the flag.
constexpr bool configuration_runs(int flag) {
  return config::settings.skipped_flag < 0 || flag != config::settings.skipped_flag;
}

// One timed execution: fills test_data with ones, then reads the counter into clock_start,
// calls the entry (or, for a row this configuration leaves out, returns kNotRunResult without
// touching it) and reads the counter into clock_end.
std::uint32_t time_one_run(int flag, TestFn entry);

// Five executions. Afterwards clock_end - clock_start is the shortest duration and the value
// returned is the fifth execution's, unless an execution of a row this configuration runs
// failed, that is returned anything but kExpectedSum: then the value and the duration are those
// of the last failed execution.
std::uint32_t time_best_of_5(int flag, TestFn entry);

// Writes the time field into time_text and returns it: the dash field below kDashThreshold,
// otherwise the clocks right-aligned in ten columns (wider numbers are not cut).
const char* format_clocks(double clocks);
