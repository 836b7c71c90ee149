// The rows of harness/rows.h, each with its whole format string: the padded label, the value
// and the time field.
#include "harness/harness.h"

// A label one column short or long would shift every column after it; one that fills all 17
// would run into "x=". A row without a floor could not be set against anything.
#define COROBENCH_CHECK_ROW(name, label, entry, flag, floor, releases)                 \
  static_assert(sizeof(label) - 1 == kLabelWidth && (label)[kLabelWidth - 1] == ' ', \
                "the label of row " #name " is not padded to 17 columns");            \
  static_assert(sizeof(#floor) > 1, "row " #name " names no floor");
COROBENCH_ROWS(COROBENCH_CHECK_ROW)

#define COROBENCH_ROW(name, label, entry, flag, floor, releases) \
  {#name, label "x=%i time=%s clk\n", entry, flag},
const Row rows[kRowCount] = {COROBENCH_ROWS(COROBENCH_ROW)};
