// The fiber coroutine: the consumer runs on an operating-system fiber, the producer on the
// thread's own fiber, and every transfer is one SwitchToFiber. The thread becomes a fiber lazily,
// the first time it switches away: its current fiber is read from the thread information block,
// and only a thread that is not a fiber yet is converted.
//
// Every start creates a new fiber and the program deletes none: each one stays suspended in its
// final yield. The thread stays a fiber until the process ends. Only the reference program, which
// runs the row thousands of times, deletes the fiber after each execution (release_fiber).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/placement.h"
#include "mechanisms/stack_block.h"
#include "mechanisms/windows_api.h"
#include "workload/stream_task.h"

typedef void (*FiberBody)(void* argument);

COROBENCH_RECORDS_BEGIN
struct FiberContext {
  void* fiber;  // as the system knows it; null while not yet known
  FiberBody body;
  void* argument;
};

struct FiberTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  FiberContext coroutine_context;
  FiberContext caller_context;  // the thread's own fiber: no body
  StackBlock stack;             // allocates nothing: the system owns the fiber's stack
  std::int32_t result;
};
COROBENCH_RECORDS_END
static_assert(offsetof(FiberTask, coroutine_context) == by_placement(32, 56, 56, 32), "");
static_assert(offsetof(FiberTask, caller_context) == by_placement(44, 80, 80, 44), "");
static_assert(offsetof(FiberTask, stack) == by_placement(56, 104, 104, 56), "");
static_assert(offsetof(FiberTask, result) == by_placement(64, 120, 120, 64), "");

// What the fiber-data slot holds while the thread is not a fiber: 0, or 0x1E00 on some systems.
constexpr std::uintptr_t kNotAFiber = 0x1E00;

// Given a body, creates the fiber that runs body(argument) when it is first switched to; without
// one, the context stands for a fiber that already runs, known at the first switch away from it.
void init_fiber_context(FiberContext* context, FiberBody body, void* argument,
                        std::size_t stack_size);

// The fiber-data slot of the thread information block, read directly.
void* current_fiber();

// Fills in the fiber of a context without one from the running fiber, converting the thread
// if it is not a fiber yet. Returns false when the thread cannot be converted.
bool learn_running_fiber(FiberContext* context);

// Switches from the running fiber to `to`, first learning the running fiber's address where it
// is not known yet. Returns false, without switching, when the thread cannot be converted;
// otherwise returns when some fiber switches back. Inline, so that the switch is made straight
// from the resume and the yield: every return that follows a switch lands on a call the
// processor's return predictor has not seen.
inline bool switch_fiber(FiberContext* from, FiberContext* to) {
  if (!from->fiber && !learn_running_fiber(from)) return false;
  SwitchToFiber(to->fiber);
  return true;
}

// Clears the caller's context and creates the consumer's fiber. Returns 0, or kNoFiber when the
// fiber cannot be created.
std::int32_t fiber_start(FiberTask* task);

// Producer side: runs the consumer to its next yield, starting a new fiber when none is
// suspended, and returns the status it left.
inline std::int32_t fiber_resume(FiberTask* task) {
  std::int32_t status = task->status;
  if (status == 0) {
    status = fiber_start(task);
    if (status != 0) {
      task->status = status;
      return status;
    }
  } else if (status != kNeedsInput) {
    return status;  // failed for good
  }
  if (!switch_fiber(&task->caller_context, &task->coroutine_context)) {
    task->status = kNoThreadFiber;
    return kNoThreadFiber;
  }
  return task->status;
}

// Consumer side: hands the status to the producer; returns when the producer resumes it.
inline void fiber_yield(FiberTask* task, std::int32_t status) {
  task->status = status;
  switch_fiber(&task->coroutine_context, &task->caller_context);
}

extern FiberTask fiber_task;

// The entry of row "coro_lc/FIBER:".
std::uint32_t fiber_test(std::uint8_t* data, std::uint32_t count);

// Deletes the fiber of the last execution, once the entry has returned: nothing resumes the
// finished consumer it holds. Inline, so that only a program that calls it imports DeleteFiber.
inline void release_fiber() {
  if (fiber_task.coroutine_context.fiber) DeleteFiber(fiber_task.coroutine_context.fiber);
  fiber_task.coroutine_context.fiber = nullptr;
}
