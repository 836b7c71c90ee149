#include <cstdint>

#include <gtest/gtest.h>

#include "mechanisms/callback.h"
#include "mechanisms/fiber.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/stack_copy.h"
#include "mechanisms/stack_gap.h"

namespace {

// Microsoft configurations put every context (and the stack-copying save area) on 32 bytes;
// x86-64 jump buffers need 16 everywhere. Written out here rather than taken from the records.
std::size_t expected_placement(bool jump_buffer) {
  if (config::settings.toolchain == config::Toolchain::ms) return 32;
  if (jump_buffer && sizeof(void*) == 8) return 16;
  return sizeof(void*);
}

std::uintptr_t at(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(Placement, StackGapContextsLieOnTheirBoundaries) {
  std::size_t jump = expected_placement(true);
  std::size_t pair = expected_placement(!COROBENCH_REGISTER_PAIR);
  EXPECT_EQ(0u, at(&stack_gap_jump_task.caller_context) % jump);
  EXPECT_EQ(0u, at(&stack_gap_jump_task.coroutine_context) % jump);
  EXPECT_EQ(0u, at(&stack_gap_pair_task.caller_context) % pair);
  EXPECT_EQ(0u, at(&stack_gap_pair_task.coroutine_context) % pair);
}

TEST(Placement, StackCopyContextsAndSaveAreaLieOnTheirBoundaries) {
  bool ms = config::settings.toolchain == config::Toolchain::ms;
  std::size_t jump = expected_placement(true);
  std::size_t pair = expected_placement(!COROBENCH_REGISTER_PAIR);
  EXPECT_EQ(0u, at(&stack_copy_jump_task.caller_context) % jump);
  EXPECT_EQ(0u, at(&stack_copy_jump_task.coroutine_context) % jump);
  EXPECT_EQ(0u, at(&stack_copy_pair_task.caller_context) % pair);
  // The save area lies on 16 bytes, as the slice's start does, so that both copies move whole
  // blocks between boundaries.
  EXPECT_EQ(0u, at(stack_copy_pair_task.stack_save) % (ms ? 32 : 16));
  EXPECT_EQ(0u, at(stack_copy_jump_task.stack_save) % (ms ? 32 : 16));
}

// Every row's record starts a page, so that its fields lie at the same offsets within a line and
// a page in every build.
TEST(Placement, EveryRowsRecordStartsAPage) {
  const void* records[] = {&callback_task,        &wrapper_task,         &stack_gap_pair_task,
                           &stack_gap_jump_task,  &stack_copy_pair_task, &stack_copy_jump_task,
                           &separate_stack_task,  &fiber_task};
  for (const void* record : records) EXPECT_EQ(0u, at(record) % kRecordAlignment);
}

}  // namespace
