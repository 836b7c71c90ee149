// The stack-copying coroutine: the consumer has no stack of its own. It runs on the thread's
// stack just below a 64 KiB gap under the frame that resumes it; each yield copies the live
// slice of its stack, from a low mark inside the yield up to the gap, into its record, and each
// resume copies it back to the very same addresses before jumping in. Nothing in the slice is
// ever relocated, and each hand-over moves at most a couple of hundred bytes each way.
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
  // On 16 bytes, as the slice's start is in the GNU programs (RowCopies): msvcrt.dll's memcpy
  // under Wine moves a destination's first bytes up to a 16-byte boundary one string
  // instruction at a time. (The Microsoft programs place it on 32.)
  alignas(context_placement(16)) unsigned char stack_save[kStackSaveArea];
  std::int32_t result;
};
COROBENCH_RECORDS_END

typedef StackCopyTask<JumpBuffer> StackCopyJumpTask;
static_assert(offsetof(StackCopyJumpTask, status) == by_placement(32, 64, 64, 32), "");
static_assert(offsetof(StackCopyJumpTask, caller_context) == by_placement(40, 80, 96, 64), "");
static_assert(offsetof(StackCopyJumpTask, coroutine_context) == by_placement(104, 336, 352, 128),
              "");
static_assert(offsetof(StackCopyJumpTask, stack_save) == by_placement(176, 592, 608, 192), "");
static_assert(offsetof(StackCopyJumpTask, result) ==
                  offsetof(StackCopyJumpTask, stack_save) + kStackSaveArea, "");
#if COROBENCH_REGISTER_PAIR
typedef StackCopyTask<SwitchContext> StackCopyPairTask;
static_assert(offsetof(StackCopyPairTask, caller_context) == by_placement(40, 72, 0, 64), "");
static_assert(offsetof(StackCopyPairTask, coroutine_context) == by_placement(48, 88, 0, 96), "");
static_assert(offsetof(StackCopyPairTask, stack_save) == by_placement(64, 112, 0, 128), "");
static_assert(offsetof(StackCopyPairTask, result) ==
                  offsetof(StackCopyPairTask, stack_save) + kStackSaveArea, "");
#endif

template <typename Context>
using StackCopyBody = void (*)(StackCopyTask<Context>*);

// What a transfer does with the slice. The rows copy it out at every yield and back at every
// resume, from the low mark; the reference program changes one of these at a time to split what
// a transfer costs. Leaving a copy out is sound only while nothing else uses the stack below the
// producer between two transfers, as in the benchmark's own loop.
struct RowCopies {
  static constexpr bool kCopyOut = true;
  static constexpr bool kCopyIn = true;
  // The low mark is rounded down to this. The Microsoft programs copy with their own static
  // runtime's memcpy, which moves any length at any alignment alike: there the slice starts
  // where it falls, kLowMarkMargin below the marker. The GNU programs copy with msvcrt.dll's,
  // which under Wine moves a destination's first bytes up to a 16-byte boundary one string
  // instruction at a time: there the mark goes down to 16 bytes, so that both copies move whole
  // 16-byte blocks between 16-byte boundaries (the slice's end, the gap array, lies on one too).
  static constexpr std::uintptr_t kLowMarkBoundary =
      config::settings.toolchain == config::Toolchain::ms ? 1 : 16;
};

// Publishes the status and copies the slice out, unless it would not fit: then nothing is copied
// and the record is marked kSliceOverflow for good.
template <typename Copies, typename Context>
inline void save_slice(StackCopyTask<Context>* task, std::int32_t status) {
  std::size_t length = static_cast<std::size_t>(task->stack_base - task->stack_low);
  if (length > sizeof task->stack_save) {
    task->status = kSliceOverflow;
    return;
  }
  task->status = status;
  if (Copies::kCopyOut) std::memcpy(task->stack_save, task->stack_low, length);
}

template <typename Copies, typename Context>
inline void restore_slice(StackCopyTask<Context>* task) {
  if (Copies::kCopyIn)
    std::memcpy(task->stack_low, task->stack_save,
                static_cast<std::size_t>(task->stack_base - task->stack_low));
}

// The slice starts kLowMarkMargin bytes below a one-byte local of the yield, rounded down to
// Copies::kLowMarkBoundary.
template <typename Copies>
inline std::uint8_t* low_mark(unsigned char* marker) {
  std::uintptr_t mark = reinterpret_cast<std::uintptr_t>(marker) - kLowMarkMargin;
  return reinterpret_cast<std::uint8_t*>(mark & ~(Copies::kLowMarkBoundary - 1));
}

// Reserves the gap, marks its lowest address as the slice's end and runs the body below it.
// Never returns: the body's last act is its final yield.
template <typename Context>
COROBENCH_NOINLINE void stack_copy_start(StackCopyTask<Context>* task,
                                         StackCopyBody<Context> body) {
  unsigned char gap[kStackCopyGap];
  task->stack_base = gap;
  body(task);
}

// Consumer side: saves the slice and hands the status to the producer; returns when a resume
// has put the slice back. A routine of its own, never merged into the body: one of its locals
// marks the low end of the slice.
//
// Producer side: runs the consumer to its next yield and returns the status it left. body is
// started when no consumer is suspended. Always called from the same frame, so that its frame,
// and the copy it makes, lie 64 KiB above the slice.
#if COROBENCH_REGISTER_PAIR
[[noreturn]] COROBENCH_ALWAYS_INLINE void stack_copy_jump(SwitchContext* context) {
#if defined(__i386__)
  if (config::settings.jump_function) switch_jump_function(context);
#endif
  switch_jump(context);
}

// The marker is the yield's only local whose address is taken: no stack cookie.
template <typename Copies = RowCopies>
COROBENCH_NOINLINE COROBENCH_NO_STACK_COOKIE void stack_copy_yield(
    StackCopyTask<SwitchContext>* task, std::int32_t status) {
  unsigned char marker;
  task->stack_low = low_mark<Copies>(&marker);
  if (!switch_save(&task->coroutine_context)) {
    save_slice<Copies>(task, status);
    stack_copy_jump(&task->caller_context);
  }
}

// Expanded inline in the producer loop, as the stack-gap row's resume is. In a function of its
// own, every transfer would end in a return that the processor mispredicts: the yield's return
// into the body would follow the producer's call of the resume, and the resume's return into the
// producer the body's call of the yield. The entry's prologue then also saves the producer's
// registers once per run rather than once per transfer.
//
// The slice goes back before the save, not between the save and the jump. The compiler does not
// know that control comes back after a save's jump, so on that path it takes the frame's slots
// for dead and may hand them to whatever it computes there (on x86 it stored the copy's length
// over the record pointer that the code after the save reloads); with nothing but the jump on
// that path, nothing is computed there.
template <typename Copies = RowCopies>
COROBENCH_ALWAYS_INLINE std::int32_t stack_copy_resume(StackCopyTask<SwitchContext>* task,
                                                       StackCopyBody<SwitchContext> body) {
  if (task->status == kNeedsInput) restore_slice<Copies>(task);
  if (!switch_save(&task->caller_context)) {
    std::int32_t status = task->status;
    if (status == kNeedsInput) stack_copy_jump(&task->coroutine_context);
    if (status == 0) stack_copy_start(task, body);
  }
  return task->status;
}
#endif

// The marker is the yield's only local whose address is taken: no stack cookie.
template <typename Copies = RowCopies>
COROBENCH_NOINLINE COROBENCH_NO_STACK_COOKIE void stack_copy_yield(StackCopyTask<JumpBuffer>* task,
                                                                   std::int32_t status) {
  unsigned char marker;
  task->stack_low = low_mark<Copies>(&marker);
  if (!jump_save(&task->coroutine_context)) {
    save_slice<Copies>(task, status);
    jump_restore(&task->caller_context);
  }
}

// A function of its own: it saves with the runtime's entry, which returns twice.
template <typename Copies = RowCopies>
COROBENCH_NOINLINE std::int32_t stack_copy_resume(StackCopyTask<JumpBuffer>* task,
                                                  StackCopyBody<JumpBuffer> body) {
  if (!jump_save(&task->caller_context)) {
    std::int32_t status = task->status;
    if (status == kNeedsInput) {
      restore_slice<Copies>(task);
      jump_restore(&task->coroutine_context);
    }
    if (status == 0) stack_copy_start(task, body);
  }
  return task->status;
}

template <typename Context, typename Copies = RowCopies>
void stack_copy_consumer(StackCopyTask<Context>* task) {
  summing_consumer<StackCopyTask<Context>, stack_copy_yield<Copies>>(task);
}

// The producer loop over one record: a run of a row's entry.
template <typename Context, typename Copies = RowCopies>
std::uint32_t run_stack_copy(StackCopyTask<Context>* task, std::uint8_t* data,
                             std::uint32_t count) {
  reset_stream_task(task);
  return run_producer(task, data, count, [](StackCopyTask<Context>* t) {
    return stack_copy_resume<Copies>(t, stack_copy_consumer<Context, Copies>);
  });
}

extern StackCopyTask<PairRowContext> stack_copy_pair_task;
extern StackCopyTask<JumpBuffer> stack_copy_jump_task;

// The entries of rows "coro2b:" and "coro2b/setjmp.h:".
std::uint32_t stack_copy_test(std::uint8_t* data, std::uint32_t count);
std::uint32_t stack_copy_setjmp_test(std::uint8_t* data, std::uint32_t count);
