// The rows of harness/rows.h, each with its whole format string: the padded label, the value
// and the time field.
#include "harness/harness.h"
#include "mechanisms/callback.h"
#include "mechanisms/fiber.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/stack_copy.h"
#include "mechanisms/stack_gap.h"

// A label one column short or long would shift every column after it; one that fills all 17
// would run into "x=".
#define COROBENCH_CHECK_LABEL(name, label, entry, flag)                               \
  static_assert(sizeof(label) - 1 == kLabelWidth && (label)[kLabelWidth - 1] == ' ', \
                "the label of row " #name " is not padded to 17 columns");
COROBENCH_ROWS(COROBENCH_CHECK_LABEL)

#define COROBENCH_ROW(name, label, entry, flag) {#name, label "x=%i time=%s clk\n", entry, flag},
const Row rows[kRowCount] = {COROBENCH_ROWS(COROBENCH_ROW)};
const std::size_t row_count = kRowCount;
