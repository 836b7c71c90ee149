/*
 * Checks when the fiber mechanism converts a thread, when it creates fibers and what it returns if
 * either fails. Each case runs its body on a new thread with counting functions placed in
 * system_calls, which tally a call and then fail it on request or pass it on to Windows. The
 * tallies and the replaced functions are global, so cases must run one after another.
 */
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mechanisms/fiber.h"
#include "mechanisms/system_calls.h"
#include "mechanisms/windows_api.h"

namespace {

// Counts the conversions and creations the mechanism asks for, failing them on request.
struct Calls {
  int conversions;
  int creations;
  bool fail_conversion;
  bool fail_creation;
} calls;

// Writes the word GetCurrentFiber reads from the thread's own information block: offset 0x20 from
// gs on x86-64, 0x10 from fs on x86.
void set_fiber_slot(std::uintptr_t value) {
#if defined(__x86_64__)
  __writegsqword(0x20, value);
#else
  __writefsdword(0x10, value);
#endif
}

LPVOID WINAPI counting_convert(LPVOID parameter) {
  // Counted before the failure check, so refused attempts show in the tally too.
  ++calls.conversions;
  if (calls.fail_conversion) return nullptr;
  // Windows versions that start threads with 0x1E00 in the slot convert them all the same;
  // Wine would take the value for a fiber, so the slot is cleared for it first.
  if (reinterpret_cast<std::uintptr_t>(current_fiber()) == kNotAFiber) set_fiber_slot(0);
  return ConvertThreadToFiber(parameter);
}

LPVOID WINAPI counting_create(SIZE_T size, LPFIBER_START_ROUTINE start, LPVOID parameter) {
  ++calls.creations;
  return calls.fail_creation ? nullptr : CreateFiber(size, start, parameter);
}

// Each case runs on a thread of its own, which is not a fiber when it starts, whatever earlier
// cases did to the test's main thread.
template <typename Body>
void on_a_fresh_thread(Body body) {
  calls = {};
  system_calls.convert_thread_to_fiber = counting_convert;
  system_calls.create_fiber = counting_create;
  std::thread thread(body);
  // The join must come before the real functions go back, or the body could still be running when
  // they change.
  thread.join();
  system_calls.convert_thread_to_fiber = ConvertThreadToFiber;
  system_calls.create_fiber = CreateFiber;
}

TEST(Fiber, TheFirstResumeConvertsTheThreadAndLaterStartsDoNot) {
  on_a_fresh_thread([] {
    reset_stream_task(&fiber_task);
    EXPECT_EQ(kNeedsInput, fiber_resume(&fiber_task));
    EXPECT_EQ(1, calls.conversions);
    EXPECT_EQ(1, calls.creations);
    EXPECT_EQ(current_fiber(), fiber_task.caller_context.fiber);
    std::vector<std::uint8_t> data(1000, 1);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(1000u, fiber_test(data.data(), 1000));
    EXPECT_EQ(1, calls.conversions);
    // One fiber from the resume above and one from each of the three runs: 1 + 3 = 4.
    EXPECT_EQ(4, calls.creations) << "a new fiber for every start";
  });
}

TEST(Fiber, ASlotHolding0x1E00IsNotAFiber) {
  on_a_fresh_thread([] {
    set_fiber_slot(kNotAFiber);
    std::uint8_t data[2] = {40, 2};
    EXPECT_EQ(42u, fiber_test(data, 2));
    EXPECT_EQ(1, calls.conversions);
  });
}

TEST(Fiber, AContextWithoutBodyLearnsItsFiberAtTheFirstSwitchAway) {
  on_a_fresh_thread([] {
    FiberContext caller;
    init_fiber_context(&caller, nullptr, nullptr, 0);
    EXPECT_EQ(nullptr, caller.fiber);
    EXPECT_EQ(0, calls.creations);

    // Static, because the lambda below must capture nothing to serve as a plain function pointer.
    static FiberContext* back;
    back = &caller;
    FiberContext bouncer;
    // The body loops because a fiber whose function returns ends its thread. It reads back->fiber
    // only once it runs, after the switch has filled that field in.
    init_fiber_context(&bouncer, [](void*) { for (;;) SwitchToFiber(back->fiber); }, nullptr,
                       kStackBlockSize);
    ASSERT_NE(nullptr, bouncer.fiber);
    // This returns only when the bouncer switches back, so the caller's fiber must have been
    // stored before the switch away.
    ASSERT_TRUE(switch_fiber(&caller, &bouncer));
    EXPECT_NE(nullptr, caller.fiber);
    EXPECT_EQ(current_fiber(), caller.fiber);
  });
}

TEST(Fiber, AResumeAfterTheFinalYieldCreatesAFreshFiberThatStoresZero) {
  on_a_fresh_thread([] {
    std::uint8_t data[3] = {5, 6, 7};
    EXPECT_EQ(18u, fiber_test(data, 3));
    void* finished = fiber_task.coroutine_context.fiber;
    EXPECT_EQ(kFinished, fiber_resume(&fiber_task));
    EXPECT_NE(finished, fiber_task.coroutine_context.fiber);
    // The fresh fiber starts its sum again and finishes with zero, not the earlier 18.
    EXPECT_EQ(0, fiber_task.result);
    std::uint8_t none[1] = {0};
    EXPECT_EQ(0u, fiber_test(none, 0));
  });
}

TEST(Fiber, AFiberThatCannotBeCreatedFailsTheRunWithoutSwitching) {
  on_a_fresh_thread([] {
    calls.fail_creation = true;
    std::uint8_t data[2] = {1, 1};
    // The failure code comes back in place of the sum, hence the cast to the unsigned return type.
    EXPECT_EQ(static_cast<std::uint32_t>(kNoFiber), fiber_test(data, 2));
    EXPECT_EQ(1, calls.creations) << "tried once, then stays failed for the run";
    // The fiber is created before the thread is converted, so a failed creation leaves the thread
    // as it was.
    EXPECT_EQ(0, calls.conversions);
  });
}

TEST(Fiber, AThreadThatCannotBeConvertedFailsTheRunWithoutSwitching) {
  on_a_fresh_thread([] {
    calls.fail_conversion = true;
    std::uint8_t data[2] = {1, 1};
    EXPECT_EQ(static_cast<std::uint32_t>(kNoThreadFiber), fiber_test(data, 2));
    EXPECT_EQ(1, calls.conversions);
    EXPECT_EQ(nullptr, fiber_task.caller_context.fiber);
  });
}

}  // namespace
