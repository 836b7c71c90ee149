// The stack-copying coroutine: the consumer has no stack of its own. It runs on the thread's
// stack just below a 64 KiB gap under the resume's frame; each yield copies the live slice of
// its stack, from a low mark inside the yield up to the gap, into its record, and each resume
// copies it back to the very same addresses before jumping in. Nothing in the slice is ever
// relocated, and each hand-over moves a few dozen bytes each way.
//
// Row "coro2b:" switches with the register-pair context, row "coro2b/setjmp.h:" with the jump
// buffer; where the register-pair switch is not built, both rows run on jump buffers.
//
// A slice that would not fit the save area is refused before a byte is copied: the yield
// publishes kSliceOverflow instead of its status, and every later resume of that record
// returns it at once, so the row's value becomes kSliceOverflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/compiler.h"
#include "config/placement.h"
#include "config/settings.h"
#include "switch/switch.h"
#include "workload/stream_task.h"

constexpr std::size_t kStackCopyGap = 65536;
constexpr std::size_t kStackSaveArea = 16384;
constexpr std::size_t kLowMarkMargin = 16;

COROBENCH_RECORDS_BEGIN
template <typename Context>
struct StackCopyTask {
  StreamWindow window;
  PackedBytePointer stack_base;  // lowest address of the start routine's gap: the slice's end
  PackedBytePointer stack_low;   // the slice's start, taken by the latest yield
  std::int32_t volatile status;
  std::int32_t volatile end_of_input;
  alignas(context_placement(alignof(Context))) Context caller_context;
  alignas(context_placement(alignof(Context))) Context coroutine_context;
  alignas(context_placement(1)) unsigned char stack_save[kStackSaveArea];
  std::int32_t result;
};
COROBENCH_RECORDS_END

typedef StackCopyTask<JumpBuffer> StackCopyJumpTask;
static_assert(offsetof(StackCopyJumpTask, status) == by_placement(32, 64, 64, 32), "");
static_assert(offsetof(StackCopyJumpTask, caller_context) == by_placement(40, 80, 96, 64), "");
static_assert(offsetof(StackCopyJumpTask, coroutine_context) == by_placement(104, 336, 352, 128),
              "");
static_assert(offsetof(StackCopyJumpTask, stack_save) == by_placement(168, 592, 608, 192), "");
static_assert(offsetof(StackCopyJumpTask, result) ==
                  offsetof(StackCopyJumpTask, stack_save) + kStackSaveArea, "");
#if COROBENCH_REGISTER_PAIR
typedef StackCopyTask<SwitchContext> StackCopyPairTask;
static_assert(offsetof(StackCopyPairTask, caller_context) == by_placement(40, 72, 0, 64), "");
static_assert(offsetof(StackCopyPairTask, coroutine_context) == by_placement(48, 88, 0, 96), "");
static_assert(offsetof(StackCopyPairTask, stack_save) == by_placement(56, 104, 0, 128), "");
static_assert(offsetof(StackCopyPairTask, result) ==
                  offsetof(StackCopyPairTask, stack_save) + kStackSaveArea, "");
#endif

template <typename Context>
using StackCopyBody = void (*)(StackCopyTask<Context>*);

// Consumer side: saves the slice and hands the status to the producer; returns when a resume
// has put the slice back. A routine of its own, never merged into the body: one of its locals
// marks the low end of the slice.
#if COROBENCH_REGISTER_PAIR
void stack_copy_yield(StackCopyTask<SwitchContext>* task, std::int32_t status);
#endif
void stack_copy_yield(StackCopyTask<JumpBuffer>* task, std::int32_t status);

template <typename Context>
void stack_copy_consumer(StackCopyTask<Context>* task) {
  summing_consumer<StackCopyTask<Context>, stack_copy_yield>(task);
}

// Producer side: runs the consumer to its next yield and returns the status it left. body is
// started when no consumer is suspended. Always called from the same frame, so that its frame,
// and the copy it makes, lie 64 KiB above the slice.
#if COROBENCH_REGISTER_PAIR
std::int32_t stack_copy_resume(StackCopyTask<SwitchContext>* task,
                               StackCopyBody<SwitchContext> body);
#endif
std::int32_t stack_copy_resume(StackCopyTask<JumpBuffer>* task, StackCopyBody<JumpBuffer> body);

// Reserves the gap, marks its lowest address as the slice's end and runs the body below it.
// Never returns: the body's last act is its final yield.
template <typename Context>
COROBENCH_NOINLINE void stack_copy_start(StackCopyTask<Context>* task,
                                         StackCopyBody<Context> body) {
  unsigned char gap[kStackCopyGap];
  task->stack_base = gap;
  body(task);
}

extern StackCopyTask<PairRowContext> stack_copy_pair_task;
extern StackCopyTask<JumpBuffer> stack_copy_jump_task;

// The entries of rows "coro2b:" and "coro2b/setjmp.h:".
std::uint32_t stack_copy_test(std::uint8_t* data, std::uint32_t count);
std::uint32_t stack_copy_setjmp_test(std::uint8_t* data, std::uint32_t count);
