#include <cstdio>

#include "harness/harness.h"

int main() {
  for (std::size_t r = 0; r < row_count; ++r) {
    const Row& row = rows[r];
    std::uint32_t x = time_best_of_5(row.flag, row.entry);
    double clocks = static_cast<double>(clock_end - clock_start);
    std::printf(row.format, static_cast<int>(x), format_clocks(clocks));
    std::fflush(stdout);
  }
  std::putchar('\n');
  return 0;
}
