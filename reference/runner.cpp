/*
 * Prepares and times one line, then prints its count and clocks.
 */
#include <cstdio>

#include "harness/runtime_stdio.h"
#include "reference/reference.h"

void print_reference_line(const Line& line) {
  // Untimed, and ahead of the print because it may fill in the length that line.slice points to.
  if (line.prepare) line.prepare();
  std::uint32_t x = time_best_of_5(kNeitherSwitchRow, line.entry);
  double clocks = static_cast<double>(clock_end - clock_start);
  runtime_printf("%-34s x=%i time=%s clk  %7.1f clk/transfer", line.label, static_cast<int>(x),
                 format_clocks(clocks), clocks / kTransfers);
  if (line.slice) runtime_printf("  slice=%u bytes", static_cast<unsigned>(*line.slice));
  runtime_printf("\n");
  std::fflush(stdout);
}
