// The fiber row's floor: a bare resume-and-yield pair of SwitchToFiber calls per transfer. The
// echo fiber counts the switches it answers; the line returns that count less start and end.
#pragma once

#include <cstdint>

#include "mechanisms/fiber.h"
#include "mechanisms/system_calls.h"
#include "reference/switch_floors.h"

extern FiberContext fiber_floor_caller;
extern std::uint32_t echo_seen;

template <typename Tally>
VOID WINAPI echo(LPVOID) {
  for (;;) {
    Tally::count(&echo_seen);
    SwitchToFiber(fiber_floor_caller.fiber);
  }
}

// The echo fiber of a policy, created at its first use and kept; the thread becomes a fiber as
// the fiber row makes it one, and stays one.
template <typename Tally>
void* echo_fiber;

template <typename Tally = EveryTransfer>
std::uint32_t fiber_pairs_test(std::uint8_t*, std::uint32_t count) {
  if (!fiber_floor_caller.fiber && !learn_running_fiber(&fiber_floor_caller))
    return static_cast<std::uint32_t>(kNoThreadFiber);
  if (!echo_fiber<Tally>)
    echo_fiber<Tally> = system_calls.create_fiber(kStackBlockSize, echo<Tally>, nullptr);
  if (!echo_fiber<Tally>) return static_cast<std::uint32_t>(kNoFiber);
  // Every switch to the echo fiber, the one that starts it included, lands in its loop, which
  // counts it before switching back.
  echo_seen = 0;
  for (std::uint32_t i = 0; i < count + 2; ++i) SwitchToFiber(echo_fiber<Tally>);
  return counted_value(echo_seen);
}
