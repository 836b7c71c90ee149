// The rows in the order they run and print. Every label is padded to 17 columns, so that "x="
// starts in column 18 of every line.
#include "harness/harness.h"
#include "mechanisms/callback.h"
#include "mechanisms/fiber.h"
#include "mechanisms/separate_stack.h"
#include "mechanisms/stack_copy.h"
#include "mechanisms/stack_gap.h"

const Row rows[] = {
    {"lambda:          x=%i time=%s clk\n", do_test4, kNeitherSwitchRow},
    {"lambda/std::fun: x=%i time=%s clk\n", do_test4f, kNeitherSwitchRow},
    {"coro1:           x=%i time=%s clk\n", stack_gap_test, kRegisterPairRow},
    {"coro1/setjmp.h:  x=%i time=%s clk\n", stack_gap_setjmp_test, kJumpBufferRow},
    {"coro2b:          x=%i time=%s clk\n", stack_copy_test, kRegisterPairRow},
    {"coro2b/setjmp.h: x=%i time=%s clk\n", stack_copy_setjmp_test, kJumpBufferRow},
    {"coro_lc:         x=%i time=%s clk\n", separate_stack_test, kJumpBufferRow},
    {"coro_lc/FIBER:   x=%i time=%s clk\n", fiber_test, kNeitherSwitchRow},
};
const std::size_t row_count = sizeof rows / sizeof rows[0];
