// The floors of the switching techniques, and the switch a general-purpose coroutine library
// makes, which is what a user would take instead:
//   - "indirect call": the callback rows' floor, one call through a pointer per transfer;
//   - "2x pair switch": the register-pair stack-gap row's floor, its resume and yield with a
//     consumer that only yields;
//   - "full switch": the same workload on a coroutine whose switch saves and restores every
//     callee-saved register, xmm6 to xmm15 included, as general-purpose libraries do;
//   - "2x setjmp+longjmp": two runtime save/restore pairs per transfer and nothing else, on one
//     stack (each restore lands where it always lands), as a ping-pong between two stacks (the
//     restores alternate between two landing places, as in a coroutine), and with each side's
//     save and restore in a function of its own, as a coroutine's resume and yield hold them
//     (each restore is then followed by a return the processor has not predicted): the floor of
//     the rows built on the jump buffer.
#include <cstdlib>
#include <cstring>

#include "config/compiler.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/stack_copy.h"
#include "mechanisms/stack_gap.h"
#include "reference/reference.h"
#include "switch/jump_buffer.h"
#include "workload/stream_task.h"

namespace {

// ---- indirect call ----------------------------------------------------------------------------

std::uint32_t steps;

COROBENCH_NOINLINE void count_step() { ++steps; }

// Read at every call, so that the call stays indirect.
void (*volatile step)() = count_step;

std::uint32_t indirect_call_test(std::uint8_t*, std::uint32_t count) {
  steps = 0;
  for (std::uint32_t i = 0; i < count + 2; ++i) step();
  return steps - 2;
}

// ---- register-pair switches -------------------------------------------------------------------
#if COROBENCH_REGISTER_PAIR

StackGapTask<SwitchContext> bare_gap_task;

void only_yielding(StackGapTask<SwitchContext>* task) {
  for (;;) stack_gap_yield(task, kNeedsInput);
}

std::uint32_t pair_switches_test(std::uint8_t*, std::uint32_t count) {
  reset_stream_task(&bare_gap_task);
  for (std::uint32_t i = 0; i < count + 2; ++i) stack_gap_resume<only_yielding>(&bare_gap_task);
  return count;
}

#endif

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
  // Volatile, as every local that changes between a save and its restore must be.
  for (std::uint32_t volatile i = 0; i < count + 2;) {
    if (!jump_save(&first_buffer)) jump_restore(&first_buffer);
    if (!jump_save(&second_buffer)) jump_restore(&second_buffer);
    i = i + 1;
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

// With kCopying, each side also copies what a stack-copying coroutine copies, where it copies
// it: the yield a slice of its own stack out after its save, the resume the slice back before
// its restore (the same bytes, since the yielding side has not run since).
// The save area sits at the same offset from the slice, within a page, as the row's: copies
// cost what they cost at that offset (stack_copy_lines.cpp says why).
struct PongSlice {
  unsigned char* low;
  unsigned char* save;
  std::size_t length;
} pong_slice;
alignas(4096) unsigned char pong_save_pages[kStackSaveArea + 4096];

template <bool kCopying>
COROBENCH_NOINLINE void pong_yield() {
  unsigned char marker;
  if (kCopying) pong_slice.low = low_mark<RowCopies>(&marker);
  if (!jump_save(&pong_buffer)) {
    if (kCopying) std::memcpy(pong_slice.save, pong_slice.low, pong_slice.length);
    jump_restore(&ping_buffer);
  }
}

template <bool kCopying>
void pong_in_functions(void*) {
  for (;;) pong_yield<kCopying>();
}

template <bool kCopying>
COROBENCH_NOINLINE void ping_resume() {
  if (!jump_save(&ping_buffer)) {
    if (kCopying) std::memcpy(pong_slice.low, pong_slice.save, pong_slice.length);
    jump_restore(&pong_buffer);
  }
}

void start_pong(StackBody body) {
  if (!pong_stack) pong_stack = std::malloc(kStackBlockSize);
  prepare_stack_context(&pong_buffer, body, nullptr, pong_stack, kStackBlockSize);
}

COROBENCH_NOINLINE std::uint32_t jump_ping_pong_test(std::uint8_t*, std::uint32_t count) {
  start_pong(pong);
  for (std::uint32_t volatile i = 0; i < count + 2;) {
    if (!jump_save(&ping_buffer)) jump_restore(&pong_buffer);
    i = i + 1;
  }
  return count;
}

template <bool kCopying>
std::uint32_t jump_functions_test(std::uint8_t*, std::uint32_t count) {
  start_pong(pong_in_functions<kCopying>);
  for (std::uint32_t i = 0; i < count + 2; ++i) ping_resume<kCopying>();
  return count;
}

// The jump-buffer row's slice length, and how far its save area lies above its slice: learnt
// once, outside the timed interval.
std::size_t row_slice;
std::uintptr_t row_save_offset;

void learn_the_row_slice() {
  row_slice = steady_slice(&stack_copy_jump_task);
  row_save_offset = reinterpret_cast<std::uintptr_t>(stack_copy_jump_task.stack_save) -
                    reinterpret_cast<std::uintptr_t>(stack_copy_jump_task.stack_low);
}

// The copying pair copies the row's slice length, less where the pong stack ends sooner above
// its yield. The first transfer only marks the slice, and copies nothing; the second copies the
// slice out, and has nothing to copy in yet.
std::uint32_t jump_functions_copying_test(std::uint8_t*, std::uint32_t count) {
  start_pong(pong_in_functions<true>);
  pong_slice.length = 0;
  ping_resume<false>();
  std::uintptr_t low = reinterpret_cast<std::uintptr_t>(pong_slice.low);
  std::size_t room = reinterpret_cast<std::uintptr_t>(pong_stack) + kStackBlockSize - low;
  pong_slice.length = row_slice < room ? row_slice : room;
  pong_slice.save = pong_save_pages + (low + row_save_offset) % 4096;
  ping_resume<false>();
  for (std::uint32_t i = 2; i < count + 2; ++i) ping_resume<true>();
  return count;
}

}  // namespace

void print_switch_floors() {
  print_reference_line("indirect call:", indirect_call_test);
#if COROBENCH_REGISTER_PAIR
  print_reference_line("2x pair switch:", pair_switches_test);
#endif
  print_reference_line("full switch:", full_switch_test);
  print_reference_line("2x setjmp+longjmp:", jump_pairs_test);
  print_reference_line("same, ping-pong:", jump_ping_pong_test);
  print_reference_line("same, in functions:", jump_functions_test<false>);
  if (configuration_runs(kJumpBufferRow)) {
    learn_the_row_slice();
    print_reference_line("same, in functions, copying:", jump_functions_copying_test,
                         &pong_slice.length);
  }
}
