#include "reference/switch_floors.h"

#include <cstdlib>

#include "reference/reference.h"

// ---- indirect call ----------------------------------------------------------------------------

std::uint32_t indirect_steps;

COROBENCH_NOINLINE void count_indirect_step() { ++indirect_steps; }

void (*volatile indirect_step)() = count_indirect_step;

std::uint32_t indirect_call_test(std::uint8_t*, std::uint32_t count) {
  indirect_steps = 0;
  for (std::uint32_t i = 0; i < count + 2; ++i) indirect_step();
  return counted_value(indirect_steps);
}

// ---- full-register switch ----------------------------------------------------------------------
#if defined(__x86_64__)
namespace {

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
  void** top = reinterpret_cast<void**>(
      (reinterpret_cast<std::uintptr_t>(full_stack) + kFullStack) & ~std::uintptr_t{15});
  *--top = nullptr;                                    // full_entry's return address slot
  *--top = reinterpret_cast<void*>(full_entry);        // where full_switch returns to
  top -= 8;                                            // the eight general registers
  return reinterpret_cast<unsigned char*>(top) - 160;  // xmm6 to xmm15
}

std::int32_t full_resume(FullSwitchTask* task) {
  if (task->status == 0) task->coroutine_sp = prepare_full_stack();
  full_switch(&task->caller_sp, task->coroutine_sp);
  return task->status;
}

std::uint32_t full_switch_test(std::uint8_t* data, std::uint32_t count) {
  if (!full_stack) full_stack = static_cast<unsigned char*>(system_calls.allocate(kFullStack));
  if (!full_stack) return static_cast<std::uint32_t>(kNoStackBlock);
  reset_stream_task(&full_task);
  return run_producer(&full_task, data, count, full_resume);
}

}  // namespace
#endif

// ---- the runtime's save and restore -----------------------------------------------------------

JumpBuffer ping_buffer, pong_buffer;
void* pong_stack;
std::uint32_t pong_seen;
PongSlice pong_slice;
alignas(4096) unsigned char pong_save_pages[kStackSaveArea + 4096];

bool start_pong(StackBody body) {
  if (!pong_stack) pong_stack = system_calls.allocate(kStackBlockSize);
  if (!pong_stack) return false;
  pong_seen = 0;
  prepare_stack_context(&pong_buffer, body, nullptr, pong_stack, kStackBlockSize);
  return true;
}

std::size_t row_slice;
std::uintptr_t row_save_offset;

void learn_the_row_slice() {
  row_slice = steady_slice(&stack_copy_jump_task);
  row_save_offset = reinterpret_cast<std::uintptr_t>(stack_copy_jump_task.stack_save) -
                    reinterpret_cast<std::uintptr_t>(stack_copy_jump_task.stack_low);
}

void add_switch_floors(Lines* lines) {
  add_line(lines, {"indirect-call", "indirect call:", indirect_call_test, nullptr, nullptr, nullptr});
#if COROBENCH_REGISTER_PAIR
  add_line(lines, {"pair-switches", "2x pair switch:", pair_switches_test<>, nullptr, nullptr,
                   nullptr});
#endif
#if defined(__x86_64__)
  add_line(lines, {"full-switch", "full switch:", full_switch_test, nullptr, nullptr, nullptr});
#endif
  add_line(lines, {"setjmp-pairs", "2x setjmp+longjmp:", jump_pairs_test<>, nullptr, nullptr,
                   nullptr});
  add_line(lines, {"setjmp-ping-pong", "same, ping-pong:", jump_ping_pong_test<>, nullptr, nullptr,
                   nullptr});
  add_line(lines, {"setjmp-in-functions", "same, in functions:", jump_functions_test<>, nullptr,
                   nullptr, nullptr});
  if (configuration_runs(kJumpBufferRow))
    add_line(lines, {"setjmp-in-functions-copying", "same, in functions, copying:",
                     jump_functions_copying_test<>, learn_the_row_slice, nullptr,
                     &pong_slice.length});
}
