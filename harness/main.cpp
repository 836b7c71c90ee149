#include <cstdio>

#include "harness/harness.h"
#include "harness/runtime_stdio.h"

// Flushes standard output; false if it, or any write before it, failed. Some runtimes report a
// failed write in the stream's error flag alone.
static bool flushed() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

int main() {
  // A report that cannot be written must not pass for one: a script keeping the output would
  // record an empty result as a success.
  bool written = true;
  for (std::size_t r = 0; r < kRowCount && written; ++r) {
    const Row& row = rows[r];
    std::uint32_t x = time_best_of_5(row.flag, row.entry);
    double clocks = static_cast<double>(clock_end - clock_start);
    written = runtime_printf(row.format, static_cast<int>(x), format_clocks(clocks)) >= 0;
    written = flushed() && written;
  }
  // The last line is flushed here rather than at exit, where a failure could no longer change
  // the status.
  written = written && std::putchar('\n') != EOF && flushed();
  if (!written) {
    std::fputs("corobench: the report could not be written to standard output\n", stderr);
    return 1;
  }
  return 0;
}
