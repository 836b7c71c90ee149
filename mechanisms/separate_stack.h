// The separate-stack coroutine: the consumer runs on a stack block of its own, taken from the
// heap, and both sides switch with the jump buffer. It is started without any assembly: the
// preparer saves its own state into the coroutine's buffer and then rewrites two words of it,
// the stack pointer and the resume address, so that the first restore continues in a
// trampoline on the new stack. The trampoline learns its body from four static hand-off cells,
// saves itself into the coroutine's buffer and returns to the preparer at once; the body runs
// at the first resume.
//
// Every start takes a new block and the program releases none: each one still holds a finished
// coroutine's frames. Only the reference program, which runs the row thousands of times, gives
// the block back after each execution (release_stack_block).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/compiler.h"
#include "config/placement.h"
#include "mechanisms/stack_block.h"
#include "mechanisms/system_calls.h"
#include "switch/jump_buffer.h"
#include "workload/stream_task.h"

COROBENCH_RECORDS_BEGIN
struct SeparateStackTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  alignas(context_placement(alignof(JumpBuffer))) JumpBuffer coroutine_context;
  alignas(context_placement(alignof(JumpBuffer))) JumpBuffer caller_context;
  StackBlock stack;
  std::int32_t result;
};
COROBENCH_RECORDS_END
static_assert(offsetof(SeparateStackTask, coroutine_context) == by_placement(32, 64, 64, 32), "");
static_assert(offsetof(SeparateStackTask, caller_context) == by_placement(96, 320, 320, 96), "");
static_assert(offsetof(SeparateStackTask, stack) == by_placement(160, 576, 576, 160), "");
static_assert(offsetof(SeparateStackTask, result) == by_placement(168, 592, 592, 168), "");

// Where the prepared stack pointer lies below the block's end: on x86 the restore resumes one
// word above the saved value, so the trampoline starts exactly at the end of the block.
constexpr std::size_t kTrampolineOffset = sizeof(void*) == 4 ? 4 : 16;

typedef void (*StackBody)(void* argument);

// The start hand-off cells, shared by all preparations; a preparation returns only once the
// trampoline has copied what it needs, so the next one may overwrite them.
extern StackBody start_body;
extern void* start_argument;
extern JumpBuffer* start_context;
extern JumpBuffer* start_return;

// Fills the descriptor with a heap block of the given size; base stays null when there is none.
void allocate_stack_block(StackBlock* block, std::size_t size);

// Afterwards the first jump_restore of buffer runs body(argument) on the stack from base to
// base + size. With a null body it does nothing at all.
void prepare_stack_context(JumpBuffer* buffer, StackBody body, void* argument, void* base,
                           std::size_t size);

// Never called: entered only by the first restore of a prepared buffer. Calls abort if the body
// returns.
#if COROBENCH_REGISTER_PAIR && defined(__x86_64__)
#define STACK_TRAMPOLINE_ENTRY_STUB 1
// The trampoline's symbol is named plainly, so that the entry stub can call it.
void stack_trampoline() __asm__("stack_trampoline");
// What the restore enters on x86-64 where assembly is built: one call of the trampoline, which
// puts its frame where a call puts it.
extern "C" void stack_trampoline_entry();
constexpr void (*kStackTrampolineEntry)() = stack_trampoline_entry;
#else
#define STACK_TRAMPOLINE_ENTRY_STUB 0
void stack_trampoline();
constexpr void (*kStackTrampolineEntry)() = stack_trampoline;
#endif

std::int32_t separate_stack_resume(SeparateStackTask* task);
void separate_stack_yield(SeparateStackTask* task, std::int32_t status);

extern SeparateStackTask separate_stack_task;

// The entry of row "coro_lc:".
std::uint32_t separate_stack_test(std::uint8_t* data, std::uint32_t count);

// Gives back the block of the last execution, once the entry has returned: nothing resumes the
// finished consumer it holds. Inline, so that only a program that calls it links the release.
inline void release_stack_block() {
  system_calls.release(separate_stack_task.stack.base);
  separate_stack_task.stack.base = nullptr;
}
