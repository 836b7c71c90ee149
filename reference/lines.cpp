// The catalogue of lines: the rows under their ids, then the reference lines family by family.
#include <cstdlib>
#include <cstring>

#include "mechanisms/callback.h"
#include "mechanisms/fiber.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/stack_copy.h"
#include "mechanisms/stack_gap.h"
#include "reference/reference.h"

void add_line(Lines* lines, const Line& line) {
  // The catalogue is fixed at build time; outgrowing it is a programming error.
  if (lines->count == kMaxLines) std::abort();
  lines->line[lines->count++] = line;
}

const Line* find_line(const Lines* lines, const char* id) {
  for (std::size_t k = 0; k < lines->count; ++k)
    if (std::strcmp(lines->line[k].id, id) == 0) return &lines->line[k];
  return nullptr;
}

namespace {

// The separate-stack row keeps the block of every execution, and the fiber row its fiber: each
// still holds a finished consumer that nothing resumes, so both may go once the entry is back.
void release_stack_block() {
  std::free(separate_stack_task.stack.base);
  separate_stack_task.stack.base = nullptr;
}

void release_fiber() {
  if (fiber_task.coroutine_context.fiber) DeleteFiber(fiber_task.coroutine_context.fiber);
  fiber_task.coroutine_context.fiber = nullptr;
}

struct RowLine {
  const char* id;
  void (*release)();
};

// In the row table's order.
const RowLine kRowLines[] = {
    {"lambda", nullptr},        {"lambda-std-function", nullptr}, {"coro1", nullptr},
    {"coro1-setjmp", nullptr},  {"coro2b", nullptr},              {"coro2b-setjmp", nullptr},
    {"coro-lc", release_stack_block}, {"coro-lc-fiber", release_fiber},
};
static_assert(sizeof kRowLines / sizeof kRowLines[0] == 8, "one id per row");

// The row's label as printed, without the padding and the value's format: "coro1:".
const std::size_t kLabelWidth = 17;
char row_labels[8][kLabelWidth + 1];

}  // namespace

COROBENCH_CODE_OF(lambda, do_test4)
COROBENCH_CODE_OF(lambda_std_function, do_test4f)
COROBENCH_CODE_OF(coro1, stack_gap_test)
COROBENCH_CODE_OF(coro1_setjmp, stack_gap_setjmp_test)
COROBENCH_CODE_OF(coro2b, stack_copy_test)
COROBENCH_CODE_OF(coro2b_setjmp, stack_copy_setjmp_test)
COROBENCH_CODE_OF(coro_lc, separate_stack_test)
COROBENCH_CODE_OF(coro_lc_fiber, fiber_test)

void add_rows(Lines* lines) {
  for (std::size_t r = 0; r < row_count; ++r) {
    if (!configuration_runs(rows[r].flag)) continue;
    char* label = row_labels[r];
    std::memcpy(label, rows[r].format, kLabelWidth);
    std::size_t end = kLabelWidth;
    while (end > 0 && label[end - 1] == ' ') --end;
    label[end] = '\0';
    add_line(lines, {kRowLines[r].id, label, rows[r].entry, nullptr, kRowLines[r].release, nullptr});
  }
}

void add_reference_lines(Lines* lines) {
  add_switch_floors(lines);
  add_cpp20_coroutine(lines);
  add_stack_copy_lines(lines);
  add_fiber_floor(lines);
  add_control_copy(lines);
}
