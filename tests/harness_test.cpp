#include <intrin.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "harness/harness.h"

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

// Which runner flag each configuration leaves out, independently of its settings table.
int expected_skipped_flag() {
  std::string name = config::settings.name;
  if (name == "corobench-gnu-x64") return kJumpBufferRow;
  if (name == "corobench-ms-x64" || name == "corobench-ms-x86") return kRegisterPairRow;
  return -1;
}

int entry_calls;

std::uint32_t counting_entry(std::uint8_t*, std::uint32_t) {
  ++entry_calls;
  return 4242;
}

TEST(TimeOneRun, CallsTheEntryOnlyForRowsThisConfigurationRuns) {
  for (int flag : {kRegisterPairRow, kJumpBufferRow, kNeitherSwitchRow}) {
    SCOPED_TRACE(flag);
    entry_calls = 0;
    std::uint32_t result = time_one_run(flag, counting_entry);
    if (flag == expected_skipped_flag()) {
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

// Each execution spins for its own number of clocks and notes when it started; the one before
// it ended at the clock_end it finds.
struct Timings {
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
  return static_cast<std::uint32_t>(100 + k);
}

TEST(TimeBestOf5, KeepsTheShortestDurationAndTheFifthResult) {
  timings = {};
  std::uint32_t result = time_best_of_5(kNeitherSwitchRow, spinning_entry);
  ASSERT_EQ(5, timings.execution);
  timings.end[4] = clock_end;
  std::uint64_t shortest = ~std::uint64_t{0};
  for (int k = 0; k < 5; ++k) shortest = std::min(shortest, timings.end[k] - timings.start[k]);
  EXPECT_EQ(shortest, clock_end - clock_start);
  EXPECT_EQ(104u, result);
}

}  // namespace
