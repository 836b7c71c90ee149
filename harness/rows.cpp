// The rows in the order they run and print. Every label is padded to 17 columns, so that "x="
// starts in column 18 of every line.
#include "harness/harness.h"
#include "mechanisms/callback.h"

const Row rows[] = {
    {"lambda:          x=%i time=%s clk\n", do_test4, kNeitherSwitchRow},
    {"lambda/std::fun: x=%i time=%s clk\n", do_test4f, kNeitherSwitchRow},
};
const std::size_t row_count = sizeof rows / sizeof rows[0];
