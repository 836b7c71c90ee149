"""What the benchmark is: its configurations, its rows, and what a row's value means."""

TIMED = ("corobench-gnu-x64", "corobench-ms-x64")
# Run under emulation: their clocks are the emulator's, so only their values count.
CHECKED = ("corobench-gnu-x86", "corobench-ms-x86", "corobench-ms2010-x86")
CONFIGURATIONS = TIMED + CHECKED

# In the order the main program prints them.
ROWS = (
    "lambda:",
    "lambda/std::fun:",
    "coro1:",
    "coro1/setjmp.h:",
    "coro2b:",
    "coro2b/setjmp.h:",
    "coro_lc:",
    "coro_lc/FIBER:",
)

TRANSFERS = 10_000_002  # per execution; the printed clocks cover all of them
WORKS = 10_000_000
NOT_RUN = 99_999_999
FAILURES = {
    1: "consumer did not finish",
    -1: "no sum stored",
    -2: "stack slice larger than the save area",
    -3: "stack block not allocated",
    -4: "CreateFiber failed",
    -5: "thread not converted to a fiber",
}

# Reference lines that are what a C++ user would write instead of any of the eight rows,
# so the report sets them beside the rows for scale.
ALTERNATIVES = {
    "C++20 coroutine:": "a C++20 coroutine",
    "full switch:": "a coroutine library's full-register switch",
}


def meaning(x):
    if x == WORKS:
        return f"ok ({x})"
    if x == NOT_RUN:
        return "not run"
    return f"{FAILURES.get(x, 'wrong sum')} ({x})"
