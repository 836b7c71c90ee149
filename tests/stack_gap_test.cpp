#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "mechanisms/stack_gap.h"

namespace {

std::uint32_t low32(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

// A consumer that notes what it finds when it starts, then sums like the real one.
template <typename Context>
struct Probe {
  static StackGapTask<Context> task;
  static int starts;
  static std::uint32_t status_at_start;
  static std::uint32_t body_frame;
};
template <typename Context> StackGapTask<Context> Probe<Context>::task;
template <typename Context> int Probe<Context>::starts;
template <typename Context> std::uint32_t Probe<Context>::status_at_start;
template <typename Context> std::uint32_t Probe<Context>::body_frame;

template <typename Context>
void probing_body(StackGapTask<Context>* task) {
  unsigned char local = 0;
  ++Probe<Context>::starts;
  Probe<Context>::status_at_start = static_cast<std::uint32_t>(task->status);
  Probe<Context>::body_frame = low32(&local);
  summing_consumer<StackGapTask<Context>, stack_gap_yield>(task);
}

// Every resume from the same depth, as the producer loop makes them.
template <typename Context>
COROBENCH_NOINLINE std::int32_t resume_once(StackGapTask<Context>* task) {
  return stack_gap_resume<probing_body<Context>>(task);
}

template <typename Context>
class StackGap : public testing::Test {
 protected:
  void SetUp() override {
    reset_stream_task(&Probe<Context>::task);
    Probe<Context>::starts = 0;
  }
  StackGapTask<Context>& task = Probe<Context>::task;
};

#if COROBENCH_REGISTER_PAIR
typedef testing::Types<SwitchContext, JumpBuffer> Contexts;
#else
typedef testing::Types<JumpBuffer> Contexts;
#endif
TYPED_TEST_SUITE(StackGap, Contexts);

TYPED_TEST(StackGap, StartsBelowTheAreaWhoseAddressItPublishesBeforeTheFirstYield) {
  EXPECT_EQ(kNeedsInput, resume_once(&this->task));
  EXPECT_EQ(1, Probe<TypeParam>::starts);
  EXPECT_EQ(kNeedsInput, this->task.status);
  // The published address is the area's: just above the consumer's frame, and the area's size
  // below the producer's saved stack pointer, give or take the words of the two calls' frames.
  std::uint32_t area = Probe<TypeParam>::status_at_start;
  EXPECT_GT(area - Probe<TypeParam>::body_frame, 0u);
  EXPECT_LT(area - Probe<TypeParam>::body_frame, 4096u);
  std::uint32_t to_producer = low32(saved_stack_pointer(this->task.caller_context)) - area;
  EXPECT_GE(to_producer, kStackGapArea - 64);
  EXPECT_LT(to_producer, kStackGapArea + 4096);
}

TYPED_TEST(StackGap, TheConsumerIsSuspendedMoreThanTheAreaBelowTheProducer) {
  resume_once(&this->task);
  std::uintptr_t producer =
      reinterpret_cast<std::uintptr_t>(saved_stack_pointer(this->task.caller_context));
  std::uintptr_t consumer =
      reinterpret_cast<std::uintptr_t>(saved_stack_pointer(this->task.coroutine_context));
  EXPECT_GE(producer - consumer, kStackGapArea);
}

TYPED_TEST(StackGap, StartsOncePerRunAndAfterTheFinalYieldStartsAFreshConsumer) {
  std::vector<std::uint8_t> data = {9, 8, 7};
  std::uint32_t sum = run_producer(&this->task, data.data(), 3,
                                   [](StackGapTask<TypeParam>* t) { return resume_once(t); });
  EXPECT_EQ(24u, sum);
  EXPECT_EQ(1, Probe<TypeParam>::starts);
  EXPECT_EQ(kFinished, this->task.status);
  // The window is drained and the end of input set: the new consumer stores 0 at once.
  EXPECT_EQ(kFinished, resume_once(&this->task));
  EXPECT_EQ(2, Probe<TypeParam>::starts);
  EXPECT_EQ(0, this->task.result);
}

}  // namespace
