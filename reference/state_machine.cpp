// What a C programmer writes without any coroutine support: the stackless style of C coroutines
// built on a `switch`. The consumer keeps its plain loop with the blocking read in its middle, but
// it is a function that the producer calls at every hand-over: where the read finds the window
// empty, the function returns to its caller, and the next call jumps straight back into the read
// through a case label just after that return. The status word says where it stands, 0 before its
// start (as a reset leaves every record) and kNeedsInput inside its read; what must outlive a
// return (the sum) lives in the record, since nothing of the stack survives. No stack is switched
// or copied: each transfer is a call and a return, and a switch on the status word.
#include "config/compiler.h"
#include "config/placement.h"
#include "reference/reference.h"
#include "workload/stream_task.h"

namespace {

COROBENCH_RECORDS_BEGIN
struct MachineTask {
  std::int32_t volatile status;
  StreamWindow window;
  std::int32_t volatile end_of_input;
  std::uint32_t sum;  // the consumer's one local that lives across its returns
  std::int32_t result;
};
COROBENCH_RECORD MachineTask machine_task;
COROBENCH_RECORDS_END

// The consumer and its resume in one. Never inlined into the producer, as a consumer of a file of
// its own would not be.
COROBENCH_NOINLINE std::int32_t machine_resume(MachineTask* task) {
  switch (task->status) {
    case 0:
      task->sum = 0;
      for (;;) {
        // The blocking read: with the window empty, back to the caller for input, and on from
        // here at the next call.
        while (!(task->window.cursor < task->window.end)) {
          if (task->end_of_input) goto finished;
          task->status = kNeedsInput;
          return kNeedsInput;
          case kNeedsInput:;
        }
        std::uint8_t* cursor = task->window.cursor;
        task->window.cursor = cursor + 1;
        task->sum += *cursor;
      }
    finished:
      task->result = static_cast<std::int32_t>(task->sum);
      task->status = kFinished;
  }
  return kFinished;
}

std::uint32_t state_machine_test(std::uint8_t* data, std::uint32_t count) {
  reset_stream_task(&machine_task);
  return run_producer(&machine_task, data, count, machine_resume);
}

}  // namespace

COROBENCH_CODE_OF(state_machine, state_machine_test)
