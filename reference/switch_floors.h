// The floors of the switching techniques, and the switch a general-purpose coroutine library
// makes, which is what a user would take instead:
//   - "indirect call": the callback rows' floor, one call through a pointer per transfer;
//   - "2x pair switch": the register-pair stack-gap row's floor, its resume and yield with a
//     consumer that only yields;
//   - "library switch": the same workload on a coroutine whose switch does what a general-purpose
//     library's does on Windows (library_switch.h): every callee-saved register, the MXCSR and
//     x87 control word, and the thread block's stack fields and fiber data;
//   - "2x setjmp+longjmp": two runtime save/restore pairs per transfer and nothing else, on one
//     stack (each restore lands where it always lands), as a ping-pong between two stacks (the
//     restores alternate between two landing places, as in a coroutine), and with each side's
//     save and restore in a function of its own, as a coroutine's resume and yield hold them
//     (each restore is then followed by a return the processor has not predicted): the floor of
//     the rows built on the jump buffer.
//
// Where one side drives and the other answers, the answering side counts the transfers it sees
// and the line returns that count less the two of start and end, so that a floor that switched
// less often than it was asked to cannot pass for one that worked. How a side counts is a policy
// (EveryTransfer in the program), so that a test can make one skip.
#pragma once

#include <cstdint>
#include <cstring>

#include "config/compiler.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/stack_copy.h"
#include "mechanisms/stack_gap.h"
#include "mechanisms/system_calls.h"
#include "switch/jump_buffer.h"
#include "workload/stream_task.h"

// Counts one transfer seen by the answering side.
struct EveryTransfer {
  static void count(std::uint32_t* seen) { ++*seen; }
};

// The value of a line whose answering side saw `seen` transfers of count + 2.
inline std::uint32_t counted_value(std::uint32_t seen) { return seen - 2; }

// ---- indirect call ----------------------------------------------------------------------------

// The callback rows' floor: a step called through a pointer that is read at every call, so that
// the call stays indirect, and that counts into a cell of its own. The same code and data exist
// twice, each copy from its own source file and so at its own place in the program: the floor
// (indirect_call_*), and the copy that the control pairs it with (control_copy_*), so that the
// control's ratio moves with whatever placement moves in the rows.
#define COROBENCH_DECLARE_INDIRECT_CALL(name)                \
  extern void (*volatile name##_step)();                    \
  extern std::uint32_t name##_steps;                        \
  void count_##name##_step();                               \
  std::uint32_t name##_test(std::uint8_t* data, std::uint32_t count);

#define COROBENCH_DEFINE_INDIRECT_CALL(name)                               \
  std::uint32_t name##_steps;                                             \
  COROBENCH_NOINLINE void count_##name##_step() { ++name##_steps; }       \
  void (*volatile name##_step)() = count_##name##_step;                   \
  std::uint32_t name##_test(std::uint8_t*, std::uint32_t count) {         \
    name##_steps = 0;                                                     \
    for (std::uint32_t i = 0; i < count + 2; ++i) name##_step();          \
    return counted_value(name##_steps);                                   \
  }

COROBENCH_DECLARE_INDIRECT_CALL(indirect_call)
COROBENCH_DECLARE_INDIRECT_CALL(control_copy)

// ---- register-pair switches -------------------------------------------------------------------
#if COROBENCH_REGISTER_PAIR

template <typename Tally>
COROBENCH_RECORD StackGapTask<SwitchContext> bare_gap_task;

// The consumer of the bare switches: it yields and counts every resume, its start included.
// The record's status word doubles as the started flag, so the count lives in a cell of its own.
template <typename Tally>
std::uint32_t bare_gap_seen;

template <typename Tally>
void only_yielding(StackGapTask<SwitchContext>* task) {
  for (;;) {
    Tally::count(&bare_gap_seen<Tally>);
    stack_gap_yield(task, kNeedsInput);
  }
}

template <typename Tally = EveryTransfer>
std::uint32_t pair_switches_test(std::uint8_t*, std::uint32_t count) {
  StackGapTask<SwitchContext>* task = &bare_gap_task<Tally>;
  reset_stream_task(task);
  bare_gap_seen<Tally> = 0;
  for (std::uint32_t i = 0; i < count + 2; ++i) stack_gap_resume<only_yielding<Tally>>(task);
  return counted_value(bare_gap_seen<Tally>);
}

#endif

// ---- the runtime's save and restore -----------------------------------------------------------

// Each save below is followed by a restore of the same buffer on its direct path; the count of
// landings after restores is the count of transfers made.
template <typename Tally>
JumpBuffer first_buffer;
template <typename Tally>
JumpBuffer second_buffer;

template <typename Tally = EveryTransfer>
COROBENCH_NOINLINE std::uint32_t jump_pairs_test(std::uint8_t*, std::uint32_t count) {
  // Volatile, as every local that changes between a save and its restore must be.
  std::uint32_t volatile landed = 0;
  for (std::uint32_t volatile i = 0; i < count + 2;) {
    if (!jump_save(&first_buffer<Tally>)) jump_restore(&first_buffer<Tally>);
    if (!jump_save(&second_buffer<Tally>)) jump_restore(&second_buffer<Tally>);
    std::uint32_t seen = landed;
    Tally::count(&seen);
    landed = seen;
    i = i + 1;
  }
  return counted_value(landed);
}

// The answering side of the ping-pongs, on a stack of its own.
extern JumpBuffer ping_buffer, pong_buffer;
extern void* pong_stack;
extern std::uint32_t pong_seen;

// Gives the answering side a fresh start on its stack; false when the stack cannot be had. It
// starts kPongHeadroom bytes below the block's end, so that a slice copied from its yield up
// reaches as far as a row's may (a row's consumer has more frames above its yield than the pong's
// few) and stays within the block.
constexpr std::size_t kPongHeadroom = kStackSaveArea;
bool start_pong(StackBody body);

template <typename Tally>
void pong(void*) {
  for (;;) {
    Tally::count(&pong_seen);
    if (!jump_save(&pong_buffer)) jump_restore(&ping_buffer);
  }
}

template <typename Tally = EveryTransfer>
COROBENCH_NOINLINE std::uint32_t jump_ping_pong_test(std::uint8_t*, std::uint32_t count) {
  if (!start_pong(pong<Tally>)) return static_cast<std::uint32_t>(kNoStackBlock);
  for (std::uint32_t volatile i = 0; i < count + 2;) {
    if (!jump_save(&ping_buffer)) jump_restore(&pong_buffer);
    i = i + 1;
  }
  return counted_value(pong_seen);
}

// With kCopying, each side also copies what a stack-copying coroutine copies, where it copies
// it: the yield a slice of its own stack out after its save, the resume the slice back before
// its restore (the same bytes, since the yielding side has not run since).
struct PongSlice {
  unsigned char* low;   // the yield's low mark, taken at every yield as a row's yield takes its
  unsigned char* from;  // the slice's start: low, or up to 15 bytes below, as the row's falls
  unsigned char* save;
  std::size_t length;
};
extern PongSlice pong_slice;
// The save area sits at the same offset from the slice, within a page, as the row's: copies
// cost what they cost at that offset (stack_copy_lines.cpp says why).
extern unsigned char pong_save_pages[kStackSaveArea + 4096];

// The marker is the yield's only local whose address is taken: no stack cookie, as in the row's.
template <bool kCopying, typename Tally>
COROBENCH_NOINLINE COROBENCH_NO_STACK_COOKIE void pong_yield() {
  unsigned char marker;
  if (kCopying) pong_slice.low = low_mark<RowCopies>(&marker);
  if (!jump_save(&pong_buffer)) {
    if (kCopying) std::memcpy(pong_slice.save, pong_slice.from, pong_slice.length);
    jump_restore(&ping_buffer);
  }
}

template <bool kCopying, typename Tally>
void pong_in_functions(void*) {
  for (;;) {
    Tally::count(&pong_seen);
    pong_yield<kCopying, Tally>();
  }
}

template <bool kCopying>
COROBENCH_NOINLINE void ping_resume() {
  if (!jump_save(&ping_buffer)) {
    if (kCopying) std::memcpy(pong_slice.from, pong_slice.save, pong_slice.length);
    jump_restore(&pong_buffer);
  }
}

template <typename Tally = EveryTransfer>
std::uint32_t jump_functions_test(std::uint8_t*, std::uint32_t count) {
  if (!start_pong(pong_in_functions<false, Tally>)) return static_cast<std::uint32_t>(kNoStackBlock);
  for (std::uint32_t i = 0; i < count + 2; ++i) ping_resume<false>();
  return counted_value(pong_seen);
}

// The jump-buffer stack-copying row's slice length, its start's place within 16 bytes, and how
// far its save area lies above its start: learnt once, outside the timed interval.
extern std::size_t row_slice;
extern std::uintptr_t row_slice_alignment;
extern std::uintptr_t row_save_offset;
void learn_the_row_slice();

// The copying pair copies the row's slice length, from a start on the row's alignment, which
// the pong's headroom always holds. The first transfer only marks the slice, and copies nothing;
// the second copies the slice out, and has nothing to copy in yet.
template <typename Tally = EveryTransfer>
std::uint32_t jump_functions_copying_test(std::uint8_t*, std::uint32_t count) {
  if (!start_pong(pong_in_functions<true, Tally>)) return static_cast<std::uint32_t>(kNoStackBlock);
  pong_slice.length = 0;
  pong_slice.from = nullptr;
  ping_resume<false>();
  std::uintptr_t low = reinterpret_cast<std::uintptr_t>(pong_slice.low);
  std::uintptr_t from = low - (low - row_slice_alignment) % 16;
  pong_slice.from = reinterpret_cast<unsigned char*>(from);
  pong_slice.length = row_slice;
  pong_slice.save = pong_save_pages + (from + row_save_offset) % 4096;
  ping_resume<false>();
  for (std::uint32_t i = 2; i < count + 2; ++i) ping_resume<true>();
  return counted_value(pong_seen);
}
