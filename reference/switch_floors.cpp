/*
 * Holds tests and shared state for lines that time a bare hand-over: an indirect call, a library's
 * stack switch, and setjmp buffers. In the library test, run_producer calls library_resume, which
 * switches to the consumer's stack and, once library_yield switches back, returns the status left
 * in the record. For the setjmp side, start_pong readies pong_buffer and must succeed before
 * anything jumps to it, and learn_the_row_slice records the size and position of the row's slice
 * ahead of the copying test.
 */
#include "reference/switch_floors.h"

#include "reference/library_switch.h"
#include "reference/reference.h"

// ---- indirect call ----------------------------------------------------------------------------

COROBENCH_DEFINE_INDIRECT_CALL(indirect_call)

// ---- a library's switch -------------------------------------------------------------------------
namespace {

struct LibrarySwitchTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  void* caller_sp;
  void* coroutine_sp;
  std::int32_t result;
};
COROBENCH_RECORD LibrarySwitchTask library_task;

void* library_stack;

void library_yield(LibrarySwitchTask* task, std::int32_t status) {
  // Stored before the switch, because library_resume returns it as soon as control is back.
  task->status = status;
  library_switch(&task->coroutine_sp, task->caller_sp);
}

// Never returns: its last act is the final yield, which nothing resumes.
void library_consumer(void* task) {
  summing_consumer<LibrarySwitchTask, library_yield>(static_cast<LibrarySwitchTask*>(task));
}

std::int32_t library_resume(LibrarySwitchTask* task) {
  // Status 0 marks a reset record: the consumer is set up afresh on the same block, and whatever
  // an earlier run left there is dropped.
  if (task->status == 0)
    task->coroutine_sp = prepare_library_stack(library_stack, kStackBlockSize, library_consumer, task);
  library_switch(&task->caller_sp, task->coroutine_sp);
  return task->status;
}

std::uint32_t library_switch_test(std::uint8_t* data, std::uint32_t count) {
  // Allocated on the first run and kept for later ones; after a failure the next run tries again.
  if (!library_stack) library_stack = system_calls.allocate(kStackBlockSize);
  if (!library_stack) return static_cast<std::uint32_t>(kNoStackBlock);
  reset_stream_task(&library_task);
  return run_producer(&library_task, data, count, library_resume);
}

}  // namespace

// ---- the runtime's save and restore -----------------------------------------------------------

JumpBuffer ping_buffer, pong_buffer;
void* pong_stack;
std::uint32_t pong_seen;
PongSlice pong_slice;
alignas(4096) unsigned char pong_save_pages[kStackSaveArea + 4096];

bool start_pong(StackBody body) {
  if (!pong_stack) pong_stack = system_calls.allocate(kStackBlockSize);
  if (!pong_stack) return false;
  pong_seen = 0;
  prepare_stack_context(&pong_buffer, body, nullptr, pong_stack, kStackBlockSize - kPongHeadroom);
  return true;
}

std::size_t row_slice;
std::uintptr_t row_slice_alignment;
std::uintptr_t row_save_offset;

void learn_the_row_slice() {
  row_slice = steady_slice(&stack_copy_jump_task);
  row_slice_alignment = reinterpret_cast<std::uintptr_t>(stack_copy_jump_task.stack_low) % 16;
  // Unsigned, so a save area below the slice wraps round, and adding stack_low still gives its
  // address: 0x5000 - 0x7000 + 0x7000 is 0x5000.
  row_save_offset = reinterpret_cast<std::uintptr_t>(stack_copy_jump_task.stack_save) -
                    reinterpret_cast<std::uintptr_t>(stack_copy_jump_task.stack_low);
}

COROBENCH_CODE_OF(indirect_call, indirect_call_test)
#if COROBENCH_REGISTER_PAIR
COROBENCH_CODE_OF(pair_switches, pair_switches_test<>)
#endif
COROBENCH_CODE_OF(library_switch, library_switch_test)
COROBENCH_CODE_OF(setjmp_pairs, jump_pairs_test<>)
COROBENCH_CODE_OF(setjmp_ping_pong, jump_ping_pong_test<>)
COROBENCH_CODE_OF(setjmp_in_functions, jump_functions_test<>)
COROBENCH_CODE_OF(setjmp_in_functions_copying, jump_functions_copying_test<>)

// The others are the registry's (reference/lines.cpp).
void add_switch_floors(Lines* lines) {
#if COROBENCH_REGISTER_PAIR
  add_line(lines, {"pair-switches", "2x pair switch:", pair_switches_test<>, nullptr, nullptr,
                   nullptr});
#endif
  // The length this line reports is pong_slice's, not the row_slice that its preparation learns.
  if (configuration_runs(kJumpBufferRow))
    add_line(lines, {"setjmp-in-functions-copying", "same, in functions, copying:",
                     jump_functions_copying_test<>, learn_the_row_slice, nullptr,
                     &pong_slice.length});
}
