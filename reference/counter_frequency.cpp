// The time-stamp counter's rate, so that clocks can be given in nanoseconds.
#include <intrin.h>

#include <cstdint>
#include <cstdio>

#include "harness/runtime_stdio.h"
#include "mechanisms/windows_api.h"
#include "reference/reference.h"

double measure_counter_hz(double seconds) {
  LARGE_INTEGER ticks_per_second, start, now;
  QueryPerformanceFrequency(&ticks_per_second);
  QueryPerformanceCounter(&start);
  // Read right after the performance counter, as at the end of the wait, so the delay between the
  // paired reads largely cancels out.
  std::uint64_t first = __rdtsc();
  do {
    QueryPerformanceCounter(&now);
  } while (now.QuadPart - start.QuadPart <
           static_cast<LONGLONG>(seconds * static_cast<double>(ticks_per_second.QuadPart)));
  std::uint64_t last = __rdtsc();
  // Divides by the time measured, not the time requested, because the loop overshoots a little:
  // 30,300,000 clocks over 0.0101 s give 3e9.
  double taken = static_cast<double>(now.QuadPart - start.QuadPart) /
                 static_cast<double>(ticks_per_second.QuadPart);
  return static_cast<double>(last - first) / taken;
}
