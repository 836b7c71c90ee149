#include "mechanisms/stack_copy.h"

StackCopyTask<PairRowContext> stack_copy_pair_task;
StackCopyTask<JumpBuffer> stack_copy_jump_task;

// Publishes the status and copies the slice out, unless it would not fit: then nothing is copied
// and the record is marked kSliceOverflow for good.
template <typename Context>
static inline void save_slice(StackCopyTask<Context>* task, std::int32_t status) {
  std::size_t length = static_cast<std::size_t>(task->stack_base - task->stack_low);
  if (length > sizeof task->stack_save) {
    task->status = kSliceOverflow;
    return;
  }
  task->status = status;
  std::memcpy(task->stack_save, task->stack_low, length);
}

// The slice starts kLowMarkMargin bytes below a one-byte local of the yield.
static inline std::uint8_t* low_mark(unsigned char* marker) {
  return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(marker) - kLowMarkMargin);
}

template <typename Context>
static inline void restore_slice(StackCopyTask<Context>* task) {
  std::memcpy(task->stack_low, task->stack_save,
              static_cast<std::size_t>(task->stack_base - task->stack_low));
}

#if COROBENCH_REGISTER_PAIR
[[noreturn]] COROBENCH_ALWAYS_INLINE void stack_copy_jump(SwitchContext* context) {
#if defined(__i386__)
  if (config::settings.jump_function) switch_jump_function(context);
#endif
  switch_jump(context);
}

COROBENCH_NOINLINE void stack_copy_yield(StackCopyTask<SwitchContext>* task, std::int32_t status) {
  unsigned char marker;
  task->stack_low = low_mark(&marker);
  if (!switch_save(&task->coroutine_context)) {
    save_slice(task, status);
    stack_copy_jump(&task->caller_context);
  }
}

COROBENCH_NOINLINE std::int32_t stack_copy_resume(StackCopyTask<SwitchContext>* task,
                                                  StackCopyBody<SwitchContext> body) {
  if (!switch_save(&task->caller_context)) {
    std::int32_t status = task->status;
    if (status == kNeedsInput) {
      restore_slice(task);
      stack_copy_jump(&task->coroutine_context);
    }
    if (status == 0) stack_copy_start(task, body);
  }
  return task->status;
}
#endif

COROBENCH_NOINLINE void stack_copy_yield(StackCopyTask<JumpBuffer>* task, std::int32_t status) {
  unsigned char marker;
  task->stack_low = low_mark(&marker);
  if (!jump_save(&task->coroutine_context)) {
    save_slice(task, status);
    jump_restore(&task->caller_context);
  }
}

COROBENCH_NOINLINE std::int32_t stack_copy_resume(StackCopyTask<JumpBuffer>* task,
                                                  StackCopyBody<JumpBuffer> body) {
  if (!jump_save(&task->caller_context)) {
    std::int32_t status = task->status;
    if (status == kNeedsInput) {
      restore_slice(task);
      jump_restore(&task->coroutine_context);
    }
    if (status == 0) stack_copy_start(task, body);
  }
  return task->status;
}

template <typename Context>
static std::uint32_t run_stack_copy(StackCopyTask<Context>* task, std::uint8_t* data,
                                    std::uint32_t count) {
  reset_stream_task(task);
  return run_producer(task, data, count, [](StackCopyTask<Context>* t) {
    return stack_copy_resume(t, stack_copy_consumer<Context>);
  });
}

std::uint32_t stack_copy_test(std::uint8_t* data, std::uint32_t count) {
  return run_stack_copy(&stack_copy_pair_task, data, count);
}

std::uint32_t stack_copy_setjmp_test(std::uint8_t* data, std::uint32_t count) {
  return run_stack_copy(&stack_copy_jump_task, data, count);
}
