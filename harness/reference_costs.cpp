// Reference costs, measured on the same machine and with the same runner as the rows, so that
// the rows can be compared with what the conventional alternatives cost per transfer:
//   - "full switch": the same workload on a coroutine whose switch saves and restores every
//     callee-saved register, xmm6 to xmm15 included, as general-purpose coroutine libraries do;
//   - "2x setjmp+longjmp": two runtime save/restore pairs per transfer and nothing else, once
//     on one stack (each restore lands where it always lands) and once as a ping-pong between
//     two stacks (the restores alternate between two landing places, as in a coroutine), and
//     once more with each side's save and restore in a function of its own, as a coroutine's
//     resume and yield hold them (each restore is then followed by a return the processor has
//     not predicted);
//   - "SwitchToFiber pair": a bare resume-and-yield pair of fibers per transfer.
// Built for the x86-64 configurations of the GNU-style compilers; not part of the benchmark.
#include <cstdio>
#include <cstdlib>

#include "harness/harness.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/windows_api.h"
#include "switch/jump_buffer.h"
#include "workload/stream_task.h"

namespace {

const std::uint32_t kTransfers = kDataLength + 2;

// ---- full-register switch ----------------------------------------------------------------------

// Saves every callee-saved register of the Windows x64 convention on the current stack, stores
// the stack pointer into *from, and resumes the stack `to` the same way.
extern "C" void full_switch(void** from, void* to) __asm__("full_switch");
__asm__(
    ".text\n"
    ".globl full_switch\n"
    "full_switch:\n\t"
    "push %rbp\n\tpush %rbx\n\tpush %rdi\n\tpush %rsi\n\t"
    "push %r12\n\tpush %r13\n\tpush %r14\n\tpush %r15\n\t"
    "sub $160, %rsp\n\t"
    "movups %xmm6, 0(%rsp)\n\tmovups %xmm7, 16(%rsp)\n\tmovups %xmm8, 32(%rsp)\n\t"
    "movups %xmm9, 48(%rsp)\n\tmovups %xmm10, 64(%rsp)\n\tmovups %xmm11, 80(%rsp)\n\t"
    "movups %xmm12, 96(%rsp)\n\tmovups %xmm13, 112(%rsp)\n\tmovups %xmm14, 128(%rsp)\n\t"
    "movups %xmm15, 144(%rsp)\n\t"
    "mov %rsp, (%rcx)\n\t"
    "mov %rdx, %rsp\n\t"
    "movups 0(%rsp), %xmm6\n\tmovups 16(%rsp), %xmm7\n\tmovups 32(%rsp), %xmm8\n\t"
    "movups 48(%rsp), %xmm9\n\tmovups 64(%rsp), %xmm10\n\tmovups 80(%rsp), %xmm11\n\t"
    "movups 96(%rsp), %xmm12\n\tmovups 112(%rsp), %xmm13\n\tmovups 128(%rsp), %xmm14\n\t"
    "movups 144(%rsp), %xmm15\n\t"
    "add $160, %rsp\n\t"
    "pop %r15\n\tpop %r14\n\tpop %r13\n\tpop %r12\n\t"
    "pop %rsi\n\tpop %rdi\n\tpop %rbx\n\tpop %rbp\n\t"
    "ret\n");

struct FullSwitchTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  void* caller_sp;
  void* coroutine_sp;
  std::int32_t result;
} full_task;

const std::size_t kFullStack = 1 << 20;
unsigned char* full_stack;

void full_yield(FullSwitchTask* task, std::int32_t status) {
  task->status = status;
  full_switch(&task->coroutine_sp, task->caller_sp);
}

[[noreturn]] void full_entry() {
  summing_consumer<FullSwitchTask, full_yield>(&full_task);
  std::abort();
}

// A fresh stack whose first switch "returns" into full_entry as if it had been called.
void* prepare_full_stack() {
  if (!full_stack) full_stack = static_cast<unsigned char*>(std::malloc(kFullStack));
  void** top = reinterpret_cast<void**>(
      (reinterpret_cast<std::uintptr_t>(full_stack) + kFullStack) & ~std::uintptr_t{15});
  *--top = nullptr;                                   // full_entry's return address slot
  *--top = reinterpret_cast<void*>(full_entry);       // where full_switch returns to
  top -= 8;                                           // the eight general registers
  return reinterpret_cast<unsigned char*>(top) - 160; // xmm6 to xmm15
}

std::int32_t full_resume(FullSwitchTask* task) {
  if (task->status == 0) task->coroutine_sp = prepare_full_stack();
  full_switch(&task->caller_sp, task->coroutine_sp);
  return task->status;
}

std::uint32_t full_switch_test(std::uint8_t* data, std::uint32_t count) {
  reset_stream_task(&full_task);
  return run_producer(&full_task, data, count, full_resume);
}

// ---- the runtime's save and restore -----------------------------------------------------------

JumpBuffer first_buffer, second_buffer;

COROBENCH_NOINLINE std::uint32_t jump_pairs_test(std::uint8_t*, std::uint32_t count) {
  for (std::uint32_t volatile i = 0; i < count + 2; i = i + 1) {
    if (!jump_save(&first_buffer)) jump_restore(&first_buffer);
    if (!jump_save(&second_buffer)) jump_restore(&second_buffer);
  }
  return count;
}

JumpBuffer ping_buffer, pong_buffer;
void* pong_stack;

// Runs on its own stack, started through prepare_stack_context.
void pong(void*) {
  for (;;)
    if (!jump_save(&pong_buffer)) jump_restore(&ping_buffer);
}

COROBENCH_NOINLINE void pong_yield() {
  if (!jump_save(&pong_buffer)) jump_restore(&ping_buffer);
}

void pong_in_functions(void*) {
  for (;;) pong_yield();
}

COROBENCH_NOINLINE void ping_resume() {
  if (!jump_save(&ping_buffer)) jump_restore(&pong_buffer);
}

void start_pong(StackBody body) {
  if (!pong_stack) pong_stack = std::malloc(kStackBlockSize);
  prepare_stack_context(&pong_buffer, body, nullptr, pong_stack, kStackBlockSize);
}

COROBENCH_NOINLINE std::uint32_t jump_ping_pong_test(std::uint8_t*, std::uint32_t count) {
  start_pong(pong);
  for (std::uint32_t volatile i = 0; i < count + 2; i = i + 1)
    if (!jump_save(&ping_buffer)) jump_restore(&pong_buffer);
  return count;
}

std::uint32_t jump_functions_test(std::uint8_t*, std::uint32_t count) {
  start_pong(pong_in_functions);
  for (std::uint32_t i = 0; i < count + 2; ++i) ping_resume();
  return count;
}

// ---- bare fiber pair --------------------------------------------------------------------------

void* main_fiber;
void* echo_fiber;

VOID WINAPI echo(LPVOID) {
  for (;;) SwitchToFiber(main_fiber);
}

std::uint32_t fiber_pairs_test(std::uint8_t*, std::uint32_t count) {
  if (!main_fiber) main_fiber = ConvertThreadToFiber(nullptr);
  if (!echo_fiber) echo_fiber = CreateFiber(0x200000, echo, nullptr);
  for (std::uint32_t i = 0; i < count + 2; ++i) SwitchToFiber(echo_fiber);
  return count;
}

}  // namespace

int main() {
  const Row references[] = {
      {"full switch:        x=%i time=%s clk", full_switch_test, kNeitherSwitchRow},
      {"2x setjmp+longjmp:  x=%i time=%s clk", jump_pairs_test, kNeitherSwitchRow},
      {"same, ping-pong:    x=%i time=%s clk", jump_ping_pong_test, kNeitherSwitchRow},
      {"same, in functions: x=%i time=%s clk", jump_functions_test, kNeitherSwitchRow},
      {"SwitchToFiber pair: x=%i time=%s clk", fiber_pairs_test, kNeitherSwitchRow},
  };
  for (const Row& row : references) {
    std::uint32_t x = time_best_of_5(row.flag, row.entry);
    double clocks = static_cast<double>(clock_end - clock_start);
    std::printf(row.format, static_cast<int>(x), format_clocks(clocks));
    std::printf("  %6.1f clk/transfer\n", clocks / kTransfers);
    std::fflush(stdout);
  }
  return 0;
}
