/*
 * Runs coroutines on memory blocks of their own and checks where they run, what they report and
 * what a failure leaves untouched. The fixture's tests drive whole runs through one shared task
 * record, reset before each test. The others prepare single contexts over a block the test owns:
 * run_on saves the test's side in test_side and jumps to the new context, and probing_body records
 * what it sees in probe and jumps back. Both are globals, so a test clears probe before its first
 * run and reads it after.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "mechanisms/separate_stack.h"
#include "mechanisms/system_calls.h"

namespace {

class SeparateStack : public testing::Test {
 protected:
  void SetUp() override { reset_stream_task(&separate_stack_task); }
  // The allocator hook is global: without this, a test that makes it return null would leave later
  // ones without blocks.
  void TearDown() override { system_calls.allocate = std::malloc; }
  SeparateStackTask& task = separate_stack_task;
};

TEST_F(SeparateStack, TheFirstResumeStartsTheCoroutineOnANewBlock) {
  EXPECT_EQ(kNeedsInput, separate_stack_resume(&task));
  EXPECT_NE(nullptr, task.stack.base);
  EXPECT_EQ(kStackBlockSize, task.stack.size);
  // The consumer is suspended on its block.
  std::uintptr_t base = reinterpret_cast<std::uintptr_t>(task.stack.base);
  std::uintptr_t sp = reinterpret_cast<std::uintptr_t>(saved_stack_pointer(task.coroutine_context));
  EXPECT_GT(sp, base);
  EXPECT_LT(sp, base + task.stack.size);
}

TEST_F(SeparateStack, AResumeAfterTheFinalYieldStartsAFreshCoroutineOnAnotherBlock) {
  std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(10u, separate_stack_test(data, 4));
  void* first_block = task.stack.base;
  // The input of four bytes is used up by now, so the fresh coroutine finishes on its first resume
  // with a sum of 0.
  EXPECT_EQ(kFinished, separate_stack_resume(&task));
  EXPECT_NE(first_block, task.stack.base);
  EXPECT_EQ(0, task.result);
}

TEST_F(SeparateStack, SuccessiveRunsEachRunOnTheirOwnBlock) {
  std::vector<std::uint8_t> data(100000, 1);
  // The sum is 255 + 99999 * 1 = 100254; a byte taken as signed would count as -1 and give 99998.
  data[0] = 255;
  void* previous = nullptr;
  for (int run = 0; run < 5; ++run) {
    EXPECT_EQ(100254u, separate_stack_test(data.data(), 100000)) << "run " << run;
    // Only neighbouring runs are compared, so an address from an earlier run may come back.
    EXPECT_NE(previous, task.stack.base);
    previous = task.stack.base;
  }
}

TEST_F(SeparateStack, ABlockThatCannotBeAllocatedFailsTheRunWithoutPreparingAContext) {
  system_calls.allocate = [](std::size_t) -> void* { return nullptr; };
  JumpBuffer before = task.coroutine_context;
  JumpBuffer* cell = start_context;
  EXPECT_EQ(kNoStackBlock, separate_stack_resume(&task));
  EXPECT_EQ(kNoStackBlock, separate_stack_resume(&task)) << "and stays failed";
  EXPECT_EQ(0, std::memcmp(&before, &task.coroutine_context, sizeof before));
  EXPECT_EQ(cell, start_context);
  std::uint8_t data[2] = {1, 1};
  // A failed run returns its status through the same unsigned value as a sum, hence the cast.
  EXPECT_EQ(static_cast<std::uint32_t>(kNoStackBlock), separate_stack_test(data, 2));
}

TEST(AllocateStackBlock, LeavesBaseNullWhenMallocFails) {
  // The base starts out non-null, so a null afterwards can only have been written by the call.
  StackBlock block = {&block, 0};
  // No allocation can be this large, yet up to 4096 bytes can be added to the size before it wraps
  // round to a small one.
  allocate_stack_block(&block, ~std::size_t{0} - 4096);
  EXPECT_EQ(nullptr, block.base);
  EXPECT_EQ(~std::size_t{0} - 4096, block.size);
}

// Whether this function was entered with the stack pointer where the calling convention puts
// it. The compiler places an aligned local on the convention's boundary (16 bytes on x86-64, 4 on
// x86) counting on that pointer, so the local lands off the boundary exactly when the frame does.
// The address goes through a volatile, or the compiler would answer from the alignment alone.
COROBENCH_NOINLINE bool entered_as_the_convention_promises() {
  constexpr std::size_t kBoundary = sizeof(void*) == 8 ? 16 : 4;
  alignas(kBoundary) volatile unsigned char slot[kBoundary];
  slot[0] = 0;
  std::uintptr_t volatile address = reinterpret_cast<std::uintptr_t>(slot);
  return address % kBoundary == 0;
}

// A body that notes where it runs and goes straight back to the test.
JumpBuffer test_side;
struct {
  int runs;
  void* argument;
  std::uintptr_t frame;
  bool calls_aligned;
} probe;

void probing_body(void* argument) {
  unsigned char local;
  ++probe.runs;
  probe.argument = argument;
  // Kept as an integer, so that it can be compared with the block's bounds once this frame is
  // gone.
  probe.frame = reinterpret_cast<std::uintptr_t>(&local);
  probe.calls_aligned = entered_as_the_convention_promises();
  jump_restore(&test_side);
}

// Runs probing_body on a block of `size` bytes with 256 guard bytes after it.
struct GuardedBlock {
  static const std::size_t kGuard = 256;
  // The pattern fills the block as well as the guard, so a write inside the block can be
  // recognised too.
  explicit GuardedBlock(std::size_t size) : size(size), bytes(size + kGuard, 0xA5) {}
  std::size_t size;
  std::vector<unsigned char> bytes;
  bool guard_intact() const {
    for (std::size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != 0xA5) return false;
    return true;
  }
};

COROBENCH_NOINLINE void run_on(GuardedBlock* block, void* argument) {
  JumpBuffer coroutine;
  prepare_stack_context(&coroutine, probing_body, argument, block->bytes.data(), block->size);
  // jump_save returns zero at first, which starts the coroutine; the jump back from probing_body
  // makes it return again, nonzero, and run_on then returns normally. Its frame must stay live
  // until then, as test_side refers to it.
  if (!jump_save(&test_side)) jump_restore(&coroutine);
}

TEST(PrepareStackContext, RunsTheBodyOnTheBlockAndWritesNothingPastItsEnd) {
  GuardedBlock block(64 * 1024);
  probe = {};
  int argument = 0;
  run_on(&block, &argument);
  EXPECT_EQ(1, probe.runs);
  EXPECT_EQ(&argument, probe.argument);
  std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block.bytes.data());
  EXPECT_GT(probe.frame, base);
  EXPECT_LT(probe.frame, base + block.size);
  EXPECT_TRUE(block.guard_intact());
  EXPECT_TRUE(probe.calls_aligned) << "a function called on the block is off the convention";
#if defined(__i386__)
  // The trampoline begins with its stack pointer exactly at the end: its first push lands in
  // the last word.
  const unsigned char* last_word = block.bytes.data() + block.size - 4;
  // One changed byte of the four is enough, since the pushed value may itself contain 0xA5.
  EXPECT_FALSE(last_word[0] == 0xA5 && last_word[1] == 0xA5 && last_word[2] == 0xA5 &&
               last_word[3] == 0xA5);
#endif
}

TEST(PrepareStackContext, TwoPreparationsInARowEachKeepTheirOwnBody) {
  GuardedBlock first(64 * 1024), second(64 * 1024);
  int a = 0, b = 0;
  probe = {};
  run_on(&first, &a);
  EXPECT_EQ(&a, probe.argument);
  run_on(&second, &b);
  EXPECT_EQ(&b, probe.argument);
  EXPECT_EQ(2, probe.runs);
}

TEST(PrepareStackContext, ANullBodyChangesNeitherTheBufferNorTheCells) {
  JumpBuffer buffer;
  // A known pattern in every byte makes a write anywhere in the buffer show.
  std::memset(&buffer, 0x3C, sizeof buffer);
  StackBody body = start_body;
  void* argument = start_argument;
  JumpBuffer* context = start_context;
  JumpBuffer* back = start_return;
  unsigned char block[256];
  prepare_stack_context(&buffer, nullptr, &buffer, block, sizeof block);
  for (unsigned i = 0; i < sizeof buffer; ++i)
    ASSERT_EQ(0x3C, reinterpret_cast<unsigned char*>(&buffer)[i]);
  EXPECT_EQ(body, start_body);
  EXPECT_EQ(argument, start_argument);
  EXPECT_EQ(context, start_context);
  EXPECT_EQ(back, start_return);
}

#if STACK_TRAMPOLINE_ENTRY_STUB
TEST(StackTrampolineEntry, IsTheCallItsCommentDescribes) {
  const unsigned char* stub = reinterpret_cast<const unsigned char*>(stack_trampoline_entry);
  ASSERT_EQ(0xE8, stub[0]);
  std::int32_t displacement;
  std::memcpy(&displacement, stub + 1, sizeof displacement);
  // A call's displacement counts from the end of its five bytes: with 0x20 stored, the target is
  // stub + 0x25. The two bytes after it, 0F 0B, are ud2, which traps if the call ever returns.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(stack_trampoline), stub + 5 + displacement);
  EXPECT_EQ(0x0F, stub[5]);
  EXPECT_EQ(0x0B, stub[6]);
}
#endif

void returning_body(void*) {}

// The statement runs in a child process, so the abort does not end the test program; no jump_save
// is needed, as nothing jumps back.
TEST(StackTrampolineDeathTest, AbortsWhenTheBodyReturns) {
  EXPECT_DEATH(
      {
        GuardedBlock block(64 * 1024);
        JumpBuffer coroutine;
        prepare_stack_context(&coroutine, returning_body, nullptr, block.bytes.data(),
                              block.size);
        jump_restore(&coroutine);
      },
      "");
}

}  // namespace
