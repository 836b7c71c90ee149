// The core clock against the counter. The counter runs at a constant rate, so a core that runs
// slower, or one that waits for a busy neighbour, shows up as more counter clocks for the same
// work; a probe of known core-cycle count, timed before and after every round, tells which.
//
// The chain probe is a chain of dependent one-cycle additions: kProbeLoops loops of
// kProbeAddsPerLoop additions take kProbeLoops * kProbeAddsPerLoop core cycles. Timing it for
// kProbeLoops and for twice as many and subtracting cancels the call, the counter reads and the
// loop's start, so that the difference is the core cycles of kProbeLoops loops in counter clocks.
// The additions add a register, not a constant: some processors fold an addition of a constant
// into the register's renaming, with no cycle of its own (a Xeon of this project's machines ran
// a chain of "add $1" at 6.2 to 7.4 additions a counter clock, and one of register additions at
// 1.3: the probe took the core clock for more than five times what it was).
// A dependent chain leaves the other execution ports idle, so a busy sibling hardware thread
// barely slows it. The spread probe makes the same additions as kProbeChains independent chains,
// which fill the ports: the ratio of the two tells a slower clock (both slow down alike) from
// contention (only the spread probe does).
//
// The forwarding probes are chains through memory: a store of the chain's value into a slot, a
// load of it back and an addition, kForwardLinks times a loop, and kShortLinks times in the
// short one. Where the processor hands a stored value straight to its load (memory renaming, as
// AMD's Zen 3 does for a loop's worth of store and load pairs) a link costs the addition's cycle;
// where the value goes through the store queue, some six cycles more. On this project's AMD EPYC
// machines both chains take a cycle a link while the core is the program's alone; while the
// core's other hardware thread runs something of the host's, its shared structures are split in
// two, the long chain's sixteen pairs no longer fit and it takes some seven cycles a link, the
// short chain's eight still do, and every row slows (by a fifth to nearly twice). The host does
// this for stretches of a tenth of a second to minutes, and the chain and spread probes miss it
// where the other thread uses few execution ports; the long chain against the short one labels
// each round by it, and a processor that never renames (both chains alike) is never labelled
// shared.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kProbeLoops = 5000;
constexpr int kProbeAddsPerLoop = 16;
constexpr int kProbeChains = 4;
// The spread probe makes its additions about four times as fast, so it runs four times as many
// loops, to look at the ports for as long as the chain looks at the clock.
constexpr std::size_t kSpreadLoops = 4 * kProbeLoops;
// Each length is timed this often and the middle timing kept: an interrupt inside one timing
// would otherwise count as a slower clock, and the shortest of a few would hide a neighbour that
// was there for most of them.
constexpr int kProbeRepeats = 3;
// A slow link costs some seven cycles, so fewer loops look at it for as long as the others.
constexpr std::size_t kForwardLoops = 1000;
constexpr int kForwardLinks = 16;
constexpr std::size_t kShortLoops = 2000;
constexpr int kShortLinks = 8;

// Both return the number of additions made, kProbeAddsPerLoop per loop (modulo the word).
extern "C" std::size_t probe_chain(std::size_t loops) __asm__("probe_chain");
extern "C" std::size_t probe_spread(std::size_t loops) __asm__("probe_spread");
// Return the chain's value, kForwardLinks (kShortLinks) a loop, modulo the word; the slot holds
// the value before the last addition.
extern "C" std::size_t probe_forward(std::size_t loops, std::size_t* slot) __asm__("probe_forward");
extern "C" std::size_t probe_forward_short(std::size_t loops, std::size_t* slot)
    __asm__("probe_forward_short");

// Counter clocks of kProbeLoops loops and of twice as many for the chain, of kSpreadLoops and
// twice as many for the spread, of kForwardLoops and twice as many for the long forwarding chain
// and of kShortLoops and twice as many for the short one.
struct ProbeReading {
  std::uint64_t chain_once;
  std::uint64_t chain_twice;
  std::uint64_t spread_once;
  std::uint64_t spread_twice;
  std::uint64_t forward_once;
  std::uint64_t forward_twice;
  std::uint64_t short_once;
  std::uint64_t short_twice;
};

ProbeReading read_probe();

// The readings by name, in the order of ProbeReading, as a probe line prints them.
constexpr const char* kProbeReadingNames[] = {"chain-once",   "chain-twice",   "spread-once",
                                              "spread-twice", "forward-once",  "forward-twice",
                                              "short-once",   "short-twice"};
static_assert(sizeof kProbeReadingNames / sizeof kProbeReadingNames[0] * sizeof(std::uint64_t) ==
                  sizeof(ProbeReading),
              "a name for every reading");

// The sizes of the probes by name, as the rounds' first line and the manifest give them.
struct ProbeSize {
  const char* name;
  std::size_t value;
};
constexpr ProbeSize kProbeSizes[] = {
    {"loops", kProbeLoops},          {"spread-loops", kSpreadLoops}, {"adds", kProbeAddsPerLoop},
    {"chains", kProbeChains},        {"forward-loops", kForwardLoops}, {"links", kForwardLinks},
    {"short-loops", kShortLoops},    {"short-links", kShortLinks}};
