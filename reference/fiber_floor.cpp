// The fiber row's floor: a bare resume-and-yield pair of SwitchToFiber calls per transfer.
#include "mechanisms/windows_api.h"
#include "reference/reference.h"
#include "workload/stream_task.h"

namespace {

void* main_fiber;
void* echo_fiber;

VOID WINAPI echo(LPVOID) {
  for (;;) SwitchToFiber(main_fiber);
}

std::uint32_t fiber_pairs_test(std::uint8_t*, std::uint32_t count) {
  if (!main_fiber) main_fiber = ConvertThreadToFiber(nullptr);
  if (!echo_fiber) echo_fiber = CreateFiber(0x200000, echo, nullptr);
  if (!main_fiber || !echo_fiber) return static_cast<std::uint32_t>(kNoFiber);
  for (std::uint32_t i = 0; i < count + 2; ++i) SwitchToFiber(echo_fiber);
  return count;
}

}  // namespace

void print_fiber_floor() { print_reference_line("SwitchToFiber pair:", fiber_pairs_test); }
