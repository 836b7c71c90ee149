// The row table, the one list of the rows: the program runs and prints them in this order, and
// the reference program times each under its id against its floor, so a row is renamed, moved
// or added by editing its line alone. `corobench_reference manifest` tells every reader the
// rest.
//
// Each row: its id, written as a C name because the reference program names a symbol after it
// (everywhere else the id's underscores are dashes: "lambda-std-function"); its label padded
// with spaces to 17 columns, so that "x=" starts in column 18 of every line; its entry, declared
// by the table itself (harness/harness.h); the kind of control transfer it is built on, the
// runner flag; its floor, the reference lines that cost what its transfers cost at the least,
// by id, a sum of parts where it has two; and what the reference program gives back after each
// of its executions: the mechanism's release_<what> hook (the program itself keeps everything).
//
// The stack-copying rows' floors: the register-pair one's is the same two switches and workload
// with nothing copied (its stack-gap twin) and the two copies alone; the jump-buffer one's is
// the copies made where a coroutine on the runtime's save and restore must make them, which
// cost more there than alone, and which any such coroutine pays.
#pragma once

#define COROBENCH_ROWS(ROW)                                                                  \
  ROW(lambda,              "lambda:          ", do_test4,               kNeitherSwitchRow,   \
      indirect_call,                       nothing)                                          \
  ROW(lambda_std_function, "lambda/std::fun: ", do_test4f,              kNeitherSwitchRow,   \
      indirect_call,                       nothing)                                          \
  ROW(coro1,               "coro1:           ", stack_gap_test,         kRegisterPairRow,    \
      pair_switches,                       nothing)                                          \
  ROW(coro1_setjmp,        "coro1/setjmp.h:  ", stack_gap_setjmp_test,  kJumpBufferRow,      \
      setjmp_in_functions,                 nothing)                                          \
  ROW(coro2b,              "coro2b:          ", stack_copy_test,        kRegisterPairRow,    \
      coro1 + copies_coro2b,               nothing)                                          \
  ROW(coro2b_setjmp,       "coro2b/setjmp.h: ", stack_copy_setjmp_test, kJumpBufferRow,      \
      setjmp_in_functions_copying,         nothing)                                          \
  ROW(coro_lc,             "coro_lc:         ", separate_stack_test,    kJumpBufferRow,      \
      setjmp_in_functions,                 stack_block)                                      \
  ROW(coro_lc_fiber,       "coro_lc/FIBER:   ", fiber_test,             kNeitherSwitchRow,   \
      fiber_pair,                          fiber)
