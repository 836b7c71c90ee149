#include "mechanisms/callback.h"

#include <new>

COROBENCH_RECORD CallbackTask callback_task;
COROBENCH_RECORD WrapperTask wrapper_task;

void callback_yield(CallbackTask* task, std::int32_t status) {
  task->status = status;
  const Placeholder* closure = reinterpret_cast<const Placeholder*>(task->closure_storage);
  (closure->*task->invoke)();
}

void wrapper_yield(WrapperTask* task, std::int32_t status) {
  task->status = status;
  task->wrapper();
}

// The producer step of both rows: a closure over the entry's position counter, count and data,
// three references and nothing else, that hands over the next window every time it is called.
// It writes into the record of its own row.
template <typename Task, Task& task>
static auto make_refill(std::uint32_t& i, std::uint32_t& count, std::uint8_t*& data) {
  return [&i, &count, &data] {
    hand_over(&task, data, i, count);
    ++i;
  };
}

// Its only locals whose addresses are taken (by the closure) are scalars: no stack cookie.
COROBENCH_NO_STACK_COOKIE std::uint32_t do_test4(std::uint8_t* data, std::uint32_t count) {
  std::uint32_t i = 0;
  auto refill = make_refill<CallbackTask, callback_task>(i, count, data);
  typedef decltype(refill) Closure;
  static_assert(sizeof(Closure) <= kClosureStorage, "the closure must fit its storage");
  new (callback_task.closure_storage) Closure(refill);
  callback_task.invoke = reinterpret_cast<ClosureCall>(&Closure::operator());
  reset_stream_task(&callback_task);
  summing_consumer<CallbackTask, callback_yield>(&callback_task);
  return static_cast<std::uint32_t>(callback_task.result);
}

std::uint32_t do_test4f(std::uint8_t* data, std::uint32_t count) {
  std::uint32_t i = 0;
  wrapper_task.wrapper = make_refill<WrapperTask, wrapper_task>(i, count, data);
  reset_stream_task(&wrapper_task);
  summing_consumer<WrapperTask, wrapper_yield>(&wrapper_task);
  return static_cast<std::uint32_t>(wrapper_task.result);
}
