/*
 * Runs the shared producer loop over one static record per row; a record carries one run at a
 * time, since each run starts by resetting it.
 */
#include "mechanisms/stack_copy.h"

COROBENCH_RECORD StackCopyTask<PairRowContext> stack_copy_pair_task;
COROBENCH_RECORD StackCopyTask<JumpBuffer> stack_copy_jump_task;

std::uint32_t stack_copy_test(std::uint8_t* data, std::uint32_t count) {
  return run_stack_copy(&stack_copy_pair_task, data, count);
}

std::uint32_t stack_copy_setjmp_test(std::uint8_t* data, std::uint32_t count) {
  return run_stack_copy(&stack_copy_jump_task, data, count);
}
