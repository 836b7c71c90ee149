// The catalogue of lines: the rows under their ids, then the reference lines family by family.
#include <cstdlib>
#include <cstring>

#include "harness/rows.h"
#include "mechanisms/callback.h"
#include "mechanisms/fiber.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/stack_copy.h"
#include "mechanisms/stack_gap.h"
#include "mechanisms/system_calls.h"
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
  system_calls.release(separate_stack_task.stack.base);
  separate_stack_task.stack.base = nullptr;
}

void release_fiber() {
  if (fiber_task.coroutine_context.fiber) DeleteFiber(fiber_task.coroutine_context.fiber);
  fiber_task.coroutine_context.fiber = nullptr;
}

void (*release_of(TestFn entry))() {
  if (entry == separate_stack_test) return release_stack_block;
  if (entry == fiber_test) return release_fiber;
  return nullptr;
}

// Each row's id and label as the reference program prints them: "coro-lc", "coro_lc:".
constexpr std::size_t kIdSize = 32;
#define COROBENCH_CHECK_ID(name, label, entry, flag) \
  static_assert(sizeof #name <= kIdSize, "the id of row " #name " is longer than its buffer");
COROBENCH_ROWS(COROBENCH_CHECK_ID)
char row_ids[kRowCount][kIdSize];
char row_labels[kRowCount][kLabelWidth + 1];

void copy_dashed_id(char* to, const char* name) {
  for (; *name; ++name, ++to) *to = *name == '_' ? '-' : *name;
  *to = '\0';
}

// The label without the padding and the value's format.
void copy_label(char* to, const char* format) {
  std::size_t end = kLabelWidth;
  std::memcpy(to, format, end);
  while (end > 0 && to[end - 1] == ' ') --end;
  to[end] = '\0';
}

}  // namespace

#define COROBENCH_ROW_ANCHOR(name, label, entry, flag) COROBENCH_CODE_OF(name, entry)
COROBENCH_ROWS(COROBENCH_ROW_ANCHOR)

void add_rows(Lines* lines) {
  for (std::size_t r = 0; r < row_count; ++r) {
    if (!configuration_runs(rows[r].flag)) continue;
    copy_dashed_id(row_ids[r], rows[r].name);
    copy_label(row_labels[r], rows[r].format);
    add_line(lines, {row_ids[r], row_labels[r], rows[r].entry, nullptr, release_of(rows[r].entry),
                     nullptr});
  }
}

void add_reference_lines(Lines* lines) {
  add_switch_floors(lines);
  add_cpp20_coroutine(lines);
  add_stack_copy_lines(lines);
  add_fiber_floor(lines);
  add_control_copy(lines);
}
