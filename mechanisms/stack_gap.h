// The stack-gap coroutine: the consumer runs on the producer's own thread stack, below a
// 65,536-byte local area of the routine that starts it, so that whatever the producer pushes
// below its own frame between two switches never reaches the consumer's frames. Nothing is
// allocated or copied.
//
// Row "coro1:" switches with the register-pair context (its resume expanded inline in the
// producer loop), row "coro1/setjmp.h:" with the jump buffer. Where the register-pair switch is
// not built, both rows run on jump buffers and share one set of routines, each on its own
// record.
//
// The status word doubles as the started flag: 0 means no consumer (never started, or
// finished); stack_gap_start stores the area's address into it before the consumer runs, and
// the consumer's yields store 1 or 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/compiler.h"
#include "config/placement.h"
#include "config/settings.h"
#include "switch/switch.h"
#include "workload/stream_task.h"

constexpr std::size_t kStackGapArea = 65536;

COROBENCH_RECORDS_BEGIN
template <typename Context>
struct StackGapTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  alignas(context_placement(alignof(Context))) Context caller_context;
  alignas(context_placement(alignof(Context))) Context coroutine_context;
  std::int32_t result;
};
COROBENCH_RECORDS_END

typedef StackGapTask<JumpBuffer> StackGapJumpTask;
static_assert(offsetof(StackGapJumpTask, caller_context) == by_placement(32, 64, 64, 32), "");
static_assert(offsetof(StackGapJumpTask, coroutine_context) == by_placement(96, 320, 320, 96),
              "");
static_assert(offsetof(StackGapJumpTask, result) == by_placement(160, 576, 576, 160), "");
#if COROBENCH_REGISTER_PAIR
typedef StackGapTask<SwitchContext> StackGapPairTask;
static_assert(offsetof(StackGapPairTask, caller_context) == by_placement(32, 56, 0, 32), "");
static_assert(offsetof(StackGapPairTask, coroutine_context) == by_placement(40, 72, 0, 64), "");
static_assert(offsetof(StackGapPairTask, result) == by_placement(48, 88, 0, 72), "");
#endif

// Consumer side: hands the status to the producer; returns when the producer resumes.
#if COROBENCH_REGISTER_PAIR
void stack_gap_yield(StackGapTask<SwitchContext>* task, std::int32_t status);
#endif
void stack_gap_yield(StackGapTask<JumpBuffer>* task, std::int32_t status);

template <typename Context>
void stack_gap_consumer(StackGapTask<Context>* task) {
  summing_consumer<StackGapTask<Context>, stack_gap_yield>(task);
}

template <typename Task, void (*body)(Task*)>
COROBENCH_NOINLINE void stack_gap_forward(Task* task) {
  body(task);
}

// Starts the consumer below the area. Frames larger than a page are probed page by page as they
// are set up, so the guard page commits the stack in order. The consumer never returns: its
// last yield leaves the status word 0, and nobody jumps into it again.
template <typename Task, void (*body)(Task*)>
COROBENCH_NOINLINE void stack_gap_start(Task* task) {
  unsigned char area[kStackGapArea];
  // Publishing the area's address keeps it from being left out, and marks the consumer started.
  task->status = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(area));
  if (config::settings.consumer_forwarder)
    stack_gap_forward<Task, body>(task);
  else
    body(task);
}

// Producer side: runs the consumer to its next yield, starting one when none is suspended, and
// returns the status it left.
#if COROBENCH_REGISTER_PAIR
template <void (*body)(StackGapTask<SwitchContext>*) = stack_gap_consumer<SwitchContext>>
COROBENCH_ALWAYS_INLINE std::int32_t stack_gap_resume(StackGapTask<SwitchContext>* task) {
  if (!switch_save(&task->caller_context)) {
    if (task->status != 0) switch_jump(&task->coroutine_context);
    stack_gap_start<StackGapTask<SwitchContext>, body>(task);
  }
  return task->status;
}
#endif

template <void (*body)(StackGapTask<JumpBuffer>*) = stack_gap_consumer<JumpBuffer>>
COROBENCH_NOINLINE std::int32_t stack_gap_resume(StackGapTask<JumpBuffer>* task) {
  if (!jump_save(&task->caller_context)) {
    if (task->status != 0) jump_restore(&task->coroutine_context);
    stack_gap_start<StackGapTask<JumpBuffer>, body>(task);
  }
  return task->status;
}

extern StackGapTask<PairRowContext> stack_gap_pair_task;
extern StackGapTask<JumpBuffer> stack_gap_jump_task;

// The entries of rows "coro1:" and "coro1/setjmp.h:".
std::uint32_t stack_gap_test(std::uint8_t* data, std::uint32_t count);
std::uint32_t stack_gap_setjmp_test(std::uint8_t* data, std::uint32_t count);
