/*
 * Times each assembly probe loop at one length and at twice that length with the time-stamp
 * counter, keeping the median of three timings for each field of a ProbeReading.
 */
#include "reference/probe.h"

#include <intrin.h>

#if defined(__x86_64__)
#include "reference/probe_x64.h"
#else
#include "reference/probe_x86.h"
#endif

namespace {

// On a line of its own, so that no other variable's store shares it.
alignas(64) std::size_t forward_slot[64 / sizeof(std::size_t)];

// Binds the slot, giving the two-argument probe the one-argument signature that middle calls
// through.
std::size_t forward(std::size_t loops) { return probe_forward(loops, forward_slot); }
std::size_t forward_short(std::size_t loops) { return probe_forward_short(loops, forward_slot); }

std::uint64_t middle(std::size_t (*probe)(std::size_t), std::size_t loops) {
  static_assert(kProbeRepeats == 3, "the middle of three");
  std::uint64_t ticks[kProbeRepeats];
  for (std::uint64_t& timing : ticks) {
    std::uint64_t start = __rdtsc();
    probe(loops);
    timing = __rdtsc() - start;
  }
  std::uint64_t low = ticks[0] < ticks[1] ? ticks[0] : ticks[1];
  std::uint64_t high = ticks[0] < ticks[1] ? ticks[1] : ticks[0];
  // Clamping the third timing between the other two yields the median: 900, 700, 950 gives low
  // 700, high 900 and returns 900.
  return ticks[2] < low ? low : ticks[2] > high ? high : ticks[2];
}

}  // namespace

ProbeReading read_probe() {
  // Filled by position, so the order must match ProbeReading's fields.
  return {middle(probe_chain, kProbeLoops), middle(probe_chain, 2 * kProbeLoops),
          middle(probe_spread, kSpreadLoops), middle(probe_spread, 2 * kSpreadLoops),
          middle(forward, kForwardLoops), middle(forward, 2 * kForwardLoops),
          middle(forward_short, kShortLoops), middle(forward_short, 2 * kShortLoops)};
}
