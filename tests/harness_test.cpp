#include <intrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "mechanisms/fiber.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/system_calls.h"
#include "mechanisms/windows_api.h"

namespace {

struct ClockCase {
  double clocks;
  const char* field;
};

class FormatClocks : public testing::TestWithParam<ClockCase> {};

TEST_P(FormatClocks, WritesTheTimeField) {
  const char* text = format_clocks(GetParam().clocks);
  EXPECT_EQ(text, time_text);
  EXPECT_STREQ(GetParam().field, text);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, FormatClocks,
    testing::Values(ClockCase{0.0, "----//----"}, ClockCase{999.0, "----//----"},
                    ClockCase{999.9, "----//----"}, ClockCase{1000.0, "      1000"},
                    ClockCase{123456789.0, " 123456789"}, ClockCase{9999999999.0, "9999999999"},
                    // Wider than ten columns: printed whole, never cut.
                    ClockCase{10000000000.0, "10000000000"}));

TEST(Rdtsc, ReadsTheWholeCounter) {
  std::uint64_t before = __rdtsc();
  std::uint64_t read = rdtsc();
  std::uint64_t after = __rdtsc();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

int entry_calls;

std::uint32_t counting_entry(std::uint8_t*, std::uint32_t) {
  ++entry_calls;
  return 4242;
}

// Which kind each configuration leaves out is its table's (tests/scripts/test_configurations.py
// pins it for the configurations of the benchmark); the runner must honour it.
TEST(TimeOneRun, CallsTheEntryOnlyForRowsThisConfigurationRuns) {
  for (int flag : {kRegisterPairRow, kJumpBufferRow, kNeitherSwitchRow}) {
    SCOPED_TRACE(flag);
    entry_calls = 0;
    std::uint32_t result = time_one_run(flag, counting_entry);
    if (flag == config::settings.skipped_flag) {
      EXPECT_EQ(kNotRunResult, result);
      EXPECT_EQ(0, entry_calls);
    } else {
      EXPECT_EQ(4242u, result);
      EXPECT_EQ(1, entry_calls);
    }
  }
}

struct BufferCheck {
  int executions;
  int saw_other_than_ones;
  bool got_the_benchmark_buffer;
} buffer_check;

// Sees whether every byte is 1, then spoils the buffer for the next execution.
std::uint32_t spoiling_entry(std::uint8_t* data, std::uint32_t count) {
  ++buffer_check.executions;
  if (data != test_data || count != kDataLength) buffer_check.got_the_benchmark_buffer = false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (data[i] != 1) {
      ++buffer_check.saw_other_than_ones;
      break;
    }
  std::memset(data, 0xAB, count);
  data[count / 2] = 0;
  return 0;
}

TEST(TimeBestOf5, FillsTheBufferWithOnesBeforeEveryExecution) {
  buffer_check = {0, 0, true};
  time_best_of_5(kNeitherSwitchRow, spoiling_entry);
  EXPECT_EQ(5, buffer_check.executions);
  EXPECT_EQ(0, buffer_check.saw_other_than_ones);
  EXPECT_TRUE(buffer_check.got_the_benchmark_buffer);
}

// Each execution spins for its own number of clocks, notes when it started and returns the
// value its case gives it; the one before it ended at the clock_end it finds.
struct RunCase {
  const char* name;
  std::int32_t results[5];
  std::int32_t value;  // what the row reports
  int timed;           // whose duration it reports; -1: the shortest
};

struct Timings {
  const RunCase* run;
  int execution;
  std::uint64_t start[5];
  std::uint64_t end[5];
} timings;

std::uint32_t spinning_entry(std::uint8_t*, std::uint32_t) {
  static const std::uint64_t kSpin[5] = {600000, 400000, 200000, 500000, 300000};
  int k = timings.execution++;
  if (k > 0) timings.end[k - 1] = clock_end;
  timings.start[k] = clock_start;
  while (__rdtsc() - clock_start < kSpin[k]) {
  }
  return static_cast<std::uint32_t>(timings.run->results[k]);
}

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.name; }

class TimeBestOf5Runs : public testing::TestWithParam<RunCase> {};

TEST_P(TimeBestOf5Runs, ReportsTheShortestSuccessOrTheLastFailure) {
  timings = {};
  timings.run = &GetParam();
  std::uint32_t value = time_best_of_5(kNeitherSwitchRow, spinning_entry);
  ASSERT_EQ(5, timings.execution);
  timings.end[4] = clock_end;
  std::uint64_t expected = ~std::uint64_t{0};
  for (int k = 0; k < 5; ++k) expected = std::min(expected, timings.end[k] - timings.start[k]);
  if (GetParam().timed >= 0)
    expected = timings.end[GetParam().timed] - timings.start[GetParam().timed];
  EXPECT_EQ(expected, clock_end - clock_start);
  EXPECT_EQ(GetParam().value, static_cast<std::int32_t>(value));
}

// Execution 3 (index 2) is the shortest.
constexpr std::int32_t kSum = static_cast<std::int32_t>(kExpectedSum);

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TimeBestOf5Runs,
    testing::Values(
        RunCase{"AllSucceed", {kSum, kSum, kSum, kSum, kSum}, kSum, -1},
        RunCase{"SecondFails", {kSum, kNoStackBlock, kSum, kSum, kSum}, kNoStackBlock, 1},
        RunCase{"LastOfTwoFailuresCounts", {kSum, kNoFiber, kSum, kNoThreadFiber, kSum},
                kNoThreadFiber, 3},
        RunCase{"UnfinishedConsumer", {kSum, kSum, kSum, kSum, kNeedsInput}, kNeedsInput, 4},
        RunCase{"NoSumStored", {kNoSum, kSum, kSum, kSum, kSum}, kNoSum, 0},
        RunCase{"SliceOverflow", {kSum, kSum, kSliceOverflow, kSum, kSum}, kSliceOverflow, 2},
        // A byte lost or counted twice is as much a failure as a mechanism's code.
        RunCase{"SecondLostAByte", {kSum, kSum - 1, kSum, kSum, kSum}, kSum - 1, 1},
        RunCase{"LastCountedAByteTwice", {kSum, kSum, kSum, kSum, kSum + 1}, kSum + 1, 4},
        RunCase{"WrongSumAfterACode", {kSum, kNoFiber, kSum, 0, kSum}, 0, 3},
        // The value that marks a row as not run is a wrong sum when a row that runs returns it.
        RunCase{"NotRunValueFromARowThatRuns",
                {kSum, static_cast<std::int32_t>(kNotRunResult), kSum, kSum, kSum},
                static_cast<std::int32_t>(kNotRunResult), 1}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// The real rows over the seam through which the mechanisms acquire their resources, failing its
// second use only: the second of five executions fails, the others succeed. The rows run over a
// short stretch of the buffer, so that five executions stay quick under emulation.
int seam_uses;

void* allocate_but_the_second(std::size_t size) {
  return ++seam_uses == 2 ? nullptr : std::malloc(size);
}

LPVOID WINAPI create_but_the_second(SIZE_T size, LPFIBER_START_ROUTINE start, LPVOID parameter) {
  return ++seam_uses == 2 ? nullptr : CreateFiber(size, start, parameter);
}

const std::uint32_t kShortRun = 1000;

// A short run stands for a whole one: its right sum is reported as the buffer's.
std::uint32_t as_whole_run(std::uint32_t value) { return value == kShortRun ? kExpectedSum : value; }

struct SeamCase {
  const char* name;
  TestFn entry;
  void (*fail_the_second)(bool fail);
  std::int32_t failure;
};

const SeamCase kSeamCases[] = {
    {"SeparateStack", [](std::uint8_t* data, std::uint32_t) {
       return as_whole_run(separate_stack_test(data, kShortRun));
     },
     [](bool fail) { system_calls.allocate = fail ? allocate_but_the_second : std::malloc; },
     kNoStackBlock},
    {"Fiber", [](std::uint8_t* data, std::uint32_t) {
       return as_whole_run(fiber_test(data, kShortRun));
     },
     [](bool fail) { system_calls.create_fiber = fail ? create_but_the_second : CreateFiber; },
     kNoFiber},
};

void PrintTo(const SeamCase& seam, std::ostream* out) { *out << seam.name; }

class TimeBestOf5Seam : public testing::TestWithParam<SeamCase> {};

TEST_P(TimeBestOf5Seam, AFailureInTheSecondExecutionIsTheRowsValue) {
  seam_uses = 0;
  GetParam().fail_the_second(true);
  std::uint32_t failing = time_best_of_5(kNeitherSwitchRow, GetParam().entry);
  GetParam().fail_the_second(false);
  EXPECT_EQ(5, seam_uses);
  EXPECT_EQ(GetParam().failure, static_cast<std::int32_t>(failing));
  EXPECT_EQ(kExpectedSum, time_best_of_5(kNeitherSwitchRow, GetParam().entry));
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, TimeBestOf5Seam, testing::ValuesIn(kSeamCases),
    [](const testing::TestParamInfo<SeamCase>& info) { return info.param.name; });

}  // namespace
