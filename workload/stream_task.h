// The workload every row runs: a producer hands a byte stream, one byte per transfer, to a
// consumer that sums it with a blocking read in the middle of its loop.
//
// Every task record has the fields of StreamTask under the same names (status, window,
// end_of_input, result); a mechanism adds its own fields before the result cell, and the
// stack-copying one orders them otherwise. The functions below are templates over the record
// type, so each mechanism gets its own copy of the consumer, bound to its own yield.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/compiler.h"
#include "config/placement.h"

// What a consumer yields, and what a resume returns.
constexpr std::int32_t kNeedsInput = 1;
constexpr std::int32_t kFinished = 0;

// The result cell before any consumer has stored its sum.
constexpr std::int32_t kNoSum = -1;

// A mechanism that cannot go on leaves one of these in the status word, and its resume returns
// it from then on without touching anything; the producer loop's final rule makes it the row's
// value, so that it cannot be taken for a sum.
constexpr std::int32_t kSliceOverflow = -2;  // a stack slice larger than the save area
constexpr std::int32_t kNoStackBlock = -3;   // a separate stack could not be allocated
constexpr std::int32_t kNoFiber = -4;        // CreateFiber failed
constexpr std::int32_t kNoThreadFiber = -5;  // ConvertThreadToFiber failed

// Every value a row returns instead of its sum, and what it says: the last status where the
// consumer did not finish, the result cell where no sum was stored, a mechanism's failure.
struct FailureCode {
  std::int32_t value;
  const char* meaning;
};
constexpr FailureCode kFailureCodes[] = {
    {kNeedsInput, "consumer did not finish"},
    {kNoSum, "no sum stored"},
    {kSliceOverflow, "stack slice larger than the save area"},
    {kNoStackBlock, "stack block not allocated"},
    {kNoFiber, "CreateFiber failed"},
    {kNoThreadFiber, "thread not converted to a fiber"},
};

COROBENCH_RECORDS_BEGIN
// The input window [begin, end) and the consumer's position in it: one byte long, or empty
// together with the end-of-input flag. begin is written at every hand-over and never read.
struct StreamWindow {
  PackedBytePointer cursor;
  PackedBytePointer begin;
  PackedBytePointer end;
  PackedPointer reserved[3];  // null from the reset on
};

struct StreamTask {
  // The status word and the end-of-input flag are written on one side of a context switch and
  // read on the other: volatile.
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  std::int32_t result;
};
COROBENCH_RECORDS_END

constexpr std::size_t kWord = sizeof(void*);
static_assert(offsetof(StreamTask, window) == 4, "the cursor follows the status word directly");
static_assert(offsetof(StreamTask, end_of_input) == 4 + 6 * kWord,
              "the end-of-input flag follows the third reserved field directly");
static_assert(offsetof(StreamTask, result) == 8 + 6 * kWord, "");

// Empties the window, clears the status word and the end-of-input flag, and marks the result
// cell as not yet written. The mechanism's own fields are the mechanism's business.
template <typename Task>
void reset_stream_task(Task* task) {
  task->result = kNoSum;
  task->window = StreamWindow{};
  task->status = 0;
  task->end_of_input = 0;
}

// One hand-over: the single byte data[i] while i < count, afterwards an empty window at
// data + i together with the end-of-input flag. The flag is read back from the record.
template <typename Task>
inline void hand_over(Task* task, std::uint8_t* data, std::uint32_t i, std::uint32_t count) {
  task->end_of_input = i >= count ? 1 : 0;
  task->window.cursor = data + i;
  task->window.begin = data + i;
  task->window.end = data + (i + 1 - static_cast<std::uint32_t>(task->end_of_input));
}

// The producer loop of every coroutine row: count + 2 resumes, a new window after each one that
// asks for input. A nonzero last status (the consumer did not finish) becomes the result.
// count must stay below 2^32 - 2.
template <typename Task, typename Resume>
inline std::uint32_t run_producer(Task* task, std::uint8_t* data, std::uint32_t count,
                                  Resume resume) {
  std::int32_t status = 0;
  for (std::uint32_t i = 0; i < count + 2; ++i) {
    status = resume(task);
    if (status == kNeedsInput) hand_over(task, data, i, count);
  }
  if (status != 0) task->result = status;
  return static_cast<std::uint32_t>(task->result);
}

// The consumer's blocking read: the next byte (0 to 255), or -1 once the window is empty and
// the producer has said that no more input follows. The end-of-input flag is looked at only
// when the window is empty.
template <typename Task, void (*yield)(Task*, std::int32_t)>
inline std::int32_t next_byte(Task* task) {
  while (!(task->window.cursor < task->window.end)) {
    if (task->end_of_input) return -1;
    yield(task, kNeedsInput);
  }
  std::uint8_t* cursor = task->window.cursor;
  task->window.cursor = cursor + 1;
  return *cursor;
}

// The consumer body that every mechanism runs. Its last act is the yield with kFinished; in the
// coroutine mechanisms that yield never returns. Never inlined: a coroutine's start routine
// calls it so that its frames lie below the start routine's own.
template <typename Task, void (*yield)(Task*, std::int32_t)>
COROBENCH_NOINLINE void summing_consumer(Task* task) {
  std::uint32_t sum = 0;
  for (;;) {
    std::int32_t value = next_byte<Task, yield>(task);
    if (value == -1) break;
    sum += static_cast<std::uint32_t>(value);
  }
  task->result = static_cast<std::int32_t>(sum);
  yield(task, kFinished);
}
