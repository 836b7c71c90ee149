"""What the benchmark is: its configurations, its rows, and what a row's value means."""

X64 = ("corobench-gnu-x64", "corobench-ms-x64")
X86 = ("corobench-gnu-x86", "corobench-ms-x86", "corobench-ms2010-x86")
CONFIGURATIONS = X64 + X86

# The rows in the order the main program prints them: (id, label). The id is what the report and
# the reference program key on; the label is what the program prints and a reader sees.
ROWS = (
    ("lambda", "lambda:"),
    ("lambda-std-function", "lambda/std::fun:"),
    ("coro1", "coro1:"),
    ("coro1-setjmp", "coro1/setjmp.h:"),
    ("coro2b", "coro2b:"),
    ("coro2b-setjmp", "coro2b/setjmp.h:"),
    ("coro-lc", "coro_lc:"),
    ("coro-lc-fiber", "coro_lc/FIBER:"),
)
ROW_IDS = tuple(row for row, _ in ROWS)
ROW_LABELS = dict(ROWS)

TRANSFERS = 10_000_002  # per execution of the main program; its clocks cover all of them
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

# The series of the reference program's rounds that is a floor against itself.
CONTROL = "control"

# Reference lines that are what a C++ user would write instead of any of the eight rows, so the
# report sets them beside the rows for scale.
ALTERNATIVES = {
    "cpp20-coroutine": "a C++20 coroutine",
    "library-switch": "a general-purpose coroutine library's switch",
}


def meaning(x, works=WORKS):
    if x == works:
        return f"ok ({x})"
    if x == NOT_RUN:
        return "not run"
    return f"{FAILURES.get(x, 'wrong sum')} ({x})"
