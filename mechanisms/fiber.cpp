/*
 * Runs the summing consumer on a fiber of its own while the producer loop stays on the calling
 * thread's fiber. A resume that finds status 0 goes through fiber_start, which creates the
 * consumer's fiber; later ones only switch. The new fiber receives the address of its context
 * inside the task record, so that record must outlive it.
 */
#include "mechanisms/fiber.h"

#include "mechanisms/system_calls.h"

COROBENCH_RECORD FiberTask fiber_task;

static VOID WINAPI fiber_entry(LPVOID parameter) {
  FiberContext* context = static_cast<FiberContext*>(parameter);
  context->body(context->argument);
}

void init_fiber_context(FiberContext* context, FiberBody body, void* argument,
                        std::size_t stack_size) {
  context->fiber = nullptr;
  context->body = body;
  context->argument = argument;
  if (!body) return;
  context->fiber = system_calls.create_fiber(stack_size, fiber_entry, context);
}

void* current_fiber() {
#if defined(__x86_64__) || defined(_M_X64)
  return reinterpret_cast<void*>(__readgsqword(0x20));
#else
  return reinterpret_cast<void*>(__readfsdword(0x10));
#endif
}

bool learn_running_fiber(FiberContext* context) {
  void* running = current_fiber();
  // A failed conversion leaves the context's fiber null, so the next switch away tries again.
  if (running == nullptr || reinterpret_cast<std::uintptr_t>(running) == kNotAFiber)
    running = system_calls.convert_thread_to_fiber(nullptr);
  context->fiber = running;
  return running != nullptr;
}

static void fiber_body(void* task) {
  summing_consumer<FiberTask, fiber_yield>(static_cast<FiberTask*>(task));
}

std::int32_t fiber_start(FiberTask* task) {
  init_fiber_context(&task->caller_context, nullptr, nullptr, 0);
  // Points into the record itself, not at stack memory, so it must never be freed.
  task->stack.base = &task->stack;
  task->stack.size = kStackBlockSize;
  init_fiber_context(&task->coroutine_context, fiber_body, task, task->stack.size);
  return task->coroutine_context.fiber ? 0 : kNoFiber;
}

std::uint32_t fiber_test(std::uint8_t* data, std::uint32_t count) {
  reset_stream_task(&fiber_task);
  return run_producer(&fiber_task, data, count,
                      [](FiberTask* task) { return fiber_resume(task); });
}
