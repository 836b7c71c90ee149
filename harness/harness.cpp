#include "harness/harness.h"

#include <intrin.h>

#include <cstring>

#include "harness/runtime_stdio.h"
#include "workload/stream_task.h"

std::uint8_t test_data[kDataLength];
std::uint64_t clock_start;
std::uint64_t clock_end;
char time_text[1024];

// Never inlined: where the configuration reads the counter through the export, the timer makes
// a real call of it.
#if defined(_MSC_VER)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
std::uint64_t rdtsc() {
  return __rdtsc();
}

// Read without serialising instructions: the interval holds the entry call and nothing else.
static inline std::uint64_t read_counter() {
  return config::settings.counter_through_export ? rdtsc() : __rdtsc();
}

std::uint32_t time_one_run(int flag, TestFn entry) {
  std::memset(test_data, 1, sizeof test_data);
  clock_start = read_counter();
  std::uint32_t result = configuration_runs(flag) ? entry(test_data, kDataLength) : kNotRunResult;
  clock_end = read_counter();
  return result;
}

std::uint32_t time_best_of_5(int flag, TestFn entry) {
  std::uint64_t best = ~std::uint64_t{0};
  std::uint32_t result = 0;
  // A failed execution may return at once, so neither its value nor its time may hide behind a
  // later success: the row reports the last failure, with that execution's time. Every value but
  // the sum of the buffer is a failure, a lost or doubled byte as much as a mechanism's code;
  // only a row this configuration leaves out keeps its own value.
  bool failed = false;
  std::uint32_t failure = 0;
  std::uint64_t failure_duration = 0;
  for (int execution = 0; execution < kExecutionsPerRow; ++execution) {
    result = time_one_run(flag, entry);
    std::uint64_t duration = clock_end - clock_start;
    if (duration < best) best = duration;
    if (configuration_runs(flag) && result != kExpectedSum) {
      failed = true;
      failure = result;
      failure_duration = duration;
    }
  }
  if (failed) {
    result = failure;
    best = failure_duration;
  }
  clock_start = clock_end - best;
  return result;
}

const char* format_clocks(double clocks) {
  if (clocks < kDashThreshold)
    std::memcpy(time_text, kDashField, sizeof kDashField);
  else
    runtime_sprintf(time_text, kTimeFormat, clocks);
  return time_text;
}
