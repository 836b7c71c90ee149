#include "mechanisms/separate_stack.h"

#include <cstdlib>
#include <cstring>

#include "mechanisms/system_calls.h"

COROBENCH_RECORD SeparateStackTask separate_stack_task;

StackBody start_body;
void* start_argument;
JumpBuffer* start_context;
JumpBuffer* start_return;

void allocate_stack_block(StackBlock* block, std::size_t size) {
  block->base = nullptr;
  block->size = size;
  if (void* base = system_calls.allocate(size)) block->base = base;
}

static void write_word(JumpBuffer* buffer, std::size_t offset, std::uintptr_t value) {
  std::memcpy(reinterpret_cast<unsigned char*>(buffer) + offset, &value, sizeof value);
}

COROBENCH_NOINLINE void prepare_stack_context(JumpBuffer* buffer, StackBody body, void* argument,
                                              void* base, std::size_t size) {
  if (!body) return;
  JumpBuffer temporary;
  start_body = body;
  start_argument = argument;
  start_context = buffer;
  start_return = &temporary;
  // Nothing ever restores this state unchanged, so the save's result needs no test.
  jump_save(buffer);
  write_word(buffer, kJumpResumeAddress, reinterpret_cast<std::uintptr_t>(kStackTrampolineEntry));
  write_word(buffer, kJumpStackPointer,
             reinterpret_cast<std::uintptr_t>(base) + size - kTrampolineOffset);
  if (!jump_save(&temporary)) jump_restore(buffer);
}

// On x86-64 the restore enters the trampoline with the stack pointer 16 bytes below the block's
// end, on a 16-byte boundary, where a call would have left it 8 bytes below one. Every frame
// under it would then be 8 bytes off the calling convention, and an aligned vector spill would
// fault. clang, clang-cl too, realigns a function marked force_align_arg_pointer (with a frame
// pointer, which its unwind entry names); GCC ignores the mark on this target, so where the
// configuration builds assembly the restore enters a stub that makes the missing call:
//   E8 xx xx xx xx    call stack_trampoline    5 bytes
//   0F 0B             ud2                      2 bytes: the trampoline never returns
// (cl knows neither: its build would need that stub from its assembler.)
#if STACK_TRAMPOLINE_ENTRY_STUB
__asm__(
    ".text\n"
    ".globl stack_trampoline_entry\n"
    "stack_trampoline_entry:\n\t"
    "call stack_trampoline\n\t"
    "ud2\n");
#elif defined(__x86_64__) && defined(__clang__)
__attribute__((force_align_arg_pointer))
#endif
COROBENCH_NOINLINE void stack_trampoline() {
  StackBody body = start_body;
  void* argument = start_argument;
  if (!jump_save(start_context)) jump_restore(start_return);
  body(argument);
  std::abort();
}

static void separate_stack_body(void* task) {
  summing_consumer<SeparateStackTask, separate_stack_yield>(static_cast<SeparateStackTask*>(task));
}

COROBENCH_NOINLINE std::int32_t separate_stack_resume(SeparateStackTask* task) {
  std::int32_t status = task->status;
  if (status == 0) {
    allocate_stack_block(&task->stack, kStackBlockSize);
    if (!task->stack.base) return task->status = kNoStackBlock;
    prepare_stack_context(&task->coroutine_context, separate_stack_body, task, task->stack.base,
                          task->stack.size);
  } else if (status != kNeedsInput) {
    return status;
  }
  if (!jump_save(&task->caller_context)) jump_restore(&task->coroutine_context);
  return task->status;
}

COROBENCH_NOINLINE void separate_stack_yield(SeparateStackTask* task, std::int32_t status) {
  task->status = status;
  if (!jump_save(&task->coroutine_context)) jump_restore(&task->caller_context);
}

std::uint32_t separate_stack_test(std::uint8_t* data, std::uint32_t count) {
  reset_stream_task(&separate_stack_task);
  return run_producer(&separate_stack_task, data, count,
                      [](SeparateStackTask* task) { return separate_stack_resume(task); });
}
