#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "mechanisms/stack_copy.h"

namespace {

#if COROBENCH_REGISTER_PAIR
typedef testing::Types<SwitchContext, JumpBuffer> Contexts;
#else
typedef testing::Types<JumpBuffer> Contexts;
#endif

template <typename Context>
struct Record {
  static StackCopyTask<Context> task;
};
template <typename Context> StackCopyTask<Context> Record<Context>::task;

// What the checking consumer found each time it was resumed.
struct Findings {
  int starts;
  int resumes;
  int slices_differing;
  int frames_spoiled;
  int frames_moved;
  const unsigned char* frame;
} findings;

const int kYields = 20;

// Keeps a patterned array in its own frame across its yields and looks at it after each one.
template <typename Context>
void checking_body(StackCopyTask<Context>* task) {
  unsigned char frame[64];
  for (unsigned i = 0; i < sizeof frame; ++i) frame[i] = static_cast<unsigned char>(i * 5 + 1);
  ++findings.starts;
  findings.frame = frame;
  for (int k = 0; k < kYields; ++k) {
    stack_copy_yield(task, kNeedsInput);
    // The array lies in the slice, so the copy holds it at the same offset from the low mark.
    if (std::memcmp(frame, task->stack_save + (frame - task->stack_low), sizeof frame) != 0)
      ++findings.slices_differing;
    ++findings.resumes;
    if (findings.frame != frame) ++findings.frames_moved;
    for (unsigned i = 0; i < sizeof frame; ++i)
      if (frame[i] != static_cast<unsigned char>(i * 5 + 1)) {
        ++findings.frames_spoiled;
        break;
      }
  }
  task->result = 1234;
  stack_copy_yield(task, kFinished);
}

// Overwrites the stack far below the caller, where the suspended consumer's slice lies.
COROBENCH_NOINLINE void spoil_the_stack_below() {
  volatile unsigned char deep[96 * 1024];
  for (unsigned i = 0; i < sizeof deep; i += 1) deep[i] = 0xCC;
}

template <typename Context>
COROBENCH_NOINLINE std::int32_t resume_once(StackCopyTask<Context>* task,
                                            StackCopyBody<Context> body) {
  return stack_copy_resume(task, body);
}

template <typename Context>
class StackCopy : public testing::Test {
 protected:
  void SetUp() override {
    reset_stream_task(&task);
    findings = {};
  }
  StackCopyTask<Context>& task = Record<Context>::task;
};
TYPED_TEST_SUITE(StackCopy, Contexts);

TYPED_TEST(StackCopy, EveryResumePutsTheLatestSliceBackAtTheSameAddresses) {
  StackCopyTask<TypeParam>& task = this->task;
  for (int k = 0; k < kYields; ++k) {
    ASSERT_EQ(kNeedsInput, resume_once(&task, checking_body<TypeParam>)) << "resume " << k;
    // The consumer must find its slice again after it has been overwritten.
    spoil_the_stack_below();
  }
  // Where the copies are msvcrt.dll's, both move whole 16-byte blocks: the slice starts on a
  // boundary, as the save area does.
  if (config::settings.toolchain == config::Toolchain::gnu)
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(task.stack_low) % 16);
  EXPECT_EQ(kFinished, resume_once(&task, checking_body<TypeParam>));
  EXPECT_EQ(1234, task.result);
  EXPECT_EQ(1, findings.starts);
  EXPECT_EQ(kYields, findings.resumes);
  EXPECT_EQ(0, findings.slices_differing);
  EXPECT_EQ(0, findings.frames_spoiled);
  EXPECT_EQ(0, findings.frames_moved);
}

// The slice starts 16 bytes below the yield's marker: exactly there in the Microsoft
// configurations, which copy with their own runtime's memcpy, and on the 16-byte boundary below
// in the GNU ones, which copy with msvcrt.dll's.
TEST(LowMark, IsTheMarkerLessSixteenOnTheBoundaryTheRuntimesCopyNeeds) {
  alignas(64) static unsigned char area[128];
  for (int at = 16; at < 128; ++at) {
    unsigned char* marker = area + at;
    std::uint8_t* expected = config::settings.toolchain == config::Toolchain::ms
                                 ? marker - 16
                                 : area + ((at - 16) & ~15);
    EXPECT_EQ(expected, low_mark<RowCopies>(marker)) << "marker at offset " << at;
  }
}

TYPED_TEST(StackCopy, AResumeOfAnIdleRecordStartsTheBodyFromItsBeginning) {
  StackCopyTask<TypeParam>& task = this->task;
  for (int k = 0; k <= kYields; ++k) resume_once(&task, checking_body<TypeParam>);
  EXPECT_EQ(kFinished, task.status);
  std::uint8_t* base = task.stack_base;
  task.stack_base = nullptr;
  EXPECT_EQ(kNeedsInput, resume_once(&task, checking_body<TypeParam>));
  EXPECT_EQ(2, findings.starts);
  EXPECT_EQ(base, task.stack_base) << "recorded again, at the same place";
}

unsigned char* volatile greedy_frame;

// Uses more stack than the save area holds before it yields.
template <typename Context>
void greedy_body(StackCopyTask<Context>* task) {
  unsigned char big[kStackSaveArea + 4096];
  greedy_frame = big;  // escapes, so the whole array is kept
  ++findings.starts;
  stack_copy_yield(task, kNeedsInput);
  ADD_FAILURE() << "a consumer whose slice could not be saved was resumed";
}

TYPED_TEST(StackCopy, ASliceLargerThanTheSaveAreaFailsTheRunWithoutCopying) {
  StackCopyTask<TypeParam>& task = this->task;
  std::memset(task.stack_save, 0xEE, sizeof task.stack_save);
  EXPECT_EQ(kSliceOverflow, resume_once(&task, greedy_body<TypeParam>));
  EXPECT_EQ(kSliceOverflow, resume_once(&task, greedy_body<TypeParam>)) << "and stays failed";
  EXPECT_EQ(1, findings.starts);
  for (unsigned char byte : task.stack_save) ASSERT_EQ(0xEE, byte) << "the save area was written";
  EXPECT_EQ(kNoSum, task.result) << "the result cell after the save area was written";

  reset_stream_task(&task);
  std::uint8_t data[3] = {1, 1, 1};
  std::uint32_t value = run_producer(&task, data, 3, [](StackCopyTask<TypeParam>* t) {
    return resume_once(t, greedy_body<TypeParam>);
  });
  EXPECT_EQ(static_cast<std::uint32_t>(kSliceOverflow), value);
}

}  // namespace
