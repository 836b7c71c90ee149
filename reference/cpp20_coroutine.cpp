// What a C++ user would write today: the same workload on a C++20 coroutine. The producer loop
// stays as it is and pushes each byte by resuming the consumer; the consumer keeps its plain loop,
// and its blocking read becomes a co_await that suspends whenever the window is empty. The
// coroutine's frame is allocated by the language at the start of every execution, and freed at
// its end; each transfer is a resume and a suspension, with no stack switched.
#include <coroutine>

#include "config/placement.h"
#include "reference/reference.h"
#include "workload/stream_task.h"

namespace {

// The consumer's handle: it runs to its first co_await when called, and stops at its end, where
// the producer destroys it.
struct Consumer {
  struct promise_type {
    Consumer get_return_object() {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() {}
  };
  std::coroutine_handle<promise_type> handle;
};

COROBENCH_RECORDS_BEGIN
struct CoroutineTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  std::coroutine_handle<> consumer;
  std::int32_t result;
};
COROBENCH_RECORD CoroutineTask coroutine_task;
COROBENCH_RECORDS_END

// What the co_await of an empty window waits on: it publishes that the consumer needs input.
struct InputWanted {
  CoroutineTask* task;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) const noexcept { task->status = kNeedsInput; }
  void await_resume() const noexcept {}
};

constexpr std::int32_t kNoByteYet = -2;

// The blocking read without its wait: the next byte, -1 at the end of input, or kNoByteYet when
// the window is empty and more input will follow.
inline std::int32_t take_byte(CoroutineTask* task) {
  if (!(task->window.cursor < task->window.end)) return task->end_of_input ? -1 : kNoByteYet;
  std::uint8_t* cursor = task->window.cursor;
  task->window.cursor = cursor + 1;
  return *cursor;
}

Consumer summing_coroutine(CoroutineTask* task) {
  std::uint32_t sum = 0;
  for (;;) {
    std::int32_t value;
    while ((value = take_byte(task)) == kNoByteYet) co_await InputWanted{task};
    if (value == -1) break;
    sum += static_cast<std::uint32_t>(value);
  }
  task->result = static_cast<std::int32_t>(sum);
  task->status = kFinished;
}

std::int32_t coroutine_resume(CoroutineTask* task) {
  if (task->status == 0)
    task->consumer = summing_coroutine(task).handle;
  else
    task->consumer.resume();
  return task->status;
}

std::uint32_t coroutine_test(std::uint8_t* data, std::uint32_t count) {
  reset_stream_task(&coroutine_task);
  std::uint32_t result = run_producer(&coroutine_task, data, count, coroutine_resume);
  coroutine_task.consumer.destroy();
  return result;
}

}  // namespace

COROBENCH_CODE_OF(cpp20_coroutine, coroutine_test)
