#include <cstdio>

#include "harness/runtime_stdio.h"
#include "reference/reference.h"

int main() {
  print_counter_frequency();
  print_switch_floors();
  print_cpp20_coroutine();
  print_stack_copy_lines();
  // Last: it makes the thread a fiber for good.
  print_fiber_floor();
  // The empty line closes the output, so that a reader can tell a whole one from a cut one.
  std::putchar('\n');
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("corobench_reference: the lines could not be written to standard output\n", stderr);
    return 1;
  }
  return 0;
}
