#include "reference/probe.h"

#include <intrin.h>

#if defined(__x86_64__)
#include "reference/probe_x64.h"
#else
#include "reference/probe_x86.h"
#endif

namespace {

std::uint64_t shortest(std::size_t (*probe)(std::size_t), std::size_t loops) {
  std::uint64_t best = ~std::uint64_t{0};
  for (int k = 0; k < kProbeRepeats; ++k) {
    std::uint64_t start = __rdtsc();
    probe(loops);
    std::uint64_t ticks = __rdtsc() - start;
    if (ticks < best) best = ticks;
  }
  return best;
}

}  // namespace

ProbeReading read_probe() {
  return {shortest(probe_chain, kProbeLoops), shortest(probe_chain, 2 * kProbeLoops),
          shortest(probe_spread, kProbeLoops), shortest(probe_spread, 2 * kProbeLoops)};
}
