#include "mechanisms/stack_gap.h"

COROBENCH_RECORD StackGapTask<PairRowContext> stack_gap_pair_task;
COROBENCH_RECORD StackGapTask<JumpBuffer> stack_gap_jump_task;

#if COROBENCH_REGISTER_PAIR
// The status argument is needed only on the direct path; the switch clobbers every register,
// so the compiler keeps it in a stack slot of this frame.
COROBENCH_NOINLINE void stack_gap_yield(StackGapTask<SwitchContext>* task, std::int32_t status) {
  if (!switch_save(&task->coroutine_context)) {
    task->status = status;
    switch_jump(&task->caller_context);
  }
}
#endif

COROBENCH_NOINLINE void stack_gap_yield(StackGapTask<JumpBuffer>* task, std::int32_t status) {
  if (!jump_save(&task->coroutine_context)) {
    task->status = status;
    jump_restore(&task->caller_context);
  }
}

template <typename Task>
static std::uint32_t run_stack_gap(Task* task, std::uint8_t* data, std::uint32_t count) {
  reset_stream_task(task);
  return run_producer(task, data, count, [](Task* t) { return stack_gap_resume(t); });
}

std::uint32_t stack_gap_test(std::uint8_t* data, std::uint32_t count) {
  return run_stack_gap(&stack_gap_pair_task, data, count);
}

std::uint32_t stack_gap_setjmp_test(std::uint8_t* data, std::uint32_t count) {
  return run_stack_gap(&stack_gap_jump_task, data, count);
}
