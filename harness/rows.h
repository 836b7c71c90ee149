// The row table, the one list of the rows: the program runs and prints them in this order, the
// reference program times them under the same ids, and the report and the tests read the
// labels and runner flags from here (report/bench.py reads this file), so a row is renamed,
// moved or added by editing its line alone.
//
// Each row: its id, written as a C name because the reference program names a symbol after it
// (everywhere else the id's underscores are dashes: "lambda-std-function"); its label padded
// with spaces to 17 columns, so that "x=" starts in column 18 of every line; its entry; the kind
// of control transfer it is built on, the runner flag.
#pragma once

#define COROBENCH_ROWS(ROW)                                                            \
  ROW(lambda,              "lambda:          ", do_test4,               kNeitherSwitchRow) \
  ROW(lambda_std_function, "lambda/std::fun: ", do_test4f,              kNeitherSwitchRow) \
  ROW(coro1,               "coro1:           ", stack_gap_test,         kRegisterPairRow)  \
  ROW(coro1_setjmp,        "coro1/setjmp.h:  ", stack_gap_setjmp_test,  kJumpBufferRow)    \
  ROW(coro2b,              "coro2b:          ", stack_copy_test,        kRegisterPairRow)  \
  ROW(coro2b_setjmp,       "coro2b/setjmp.h: ", stack_copy_setjmp_test, kJumpBufferRow)    \
  ROW(coro_lc,             "coro_lc:         ", separate_stack_test,    kJumpBufferRow)    \
  ROW(coro_lc_fiber,       "coro_lc/FIBER:   ", fiber_test,             kNeitherSwitchRow)
