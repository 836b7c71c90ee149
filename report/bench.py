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

# The series of the reference program's rounds that is a floor against its copy elsewhere.
CONTROL = "control"

# The placements a report steps through, the same in every report, run k of a configuration at
# the (k - 1) mod 8-th: the pad before the hot code (which program: corobench_reference-<pad>),
# how much further down the stack the rounds run, and how far past the buffer's start their input
# begins, in bytes. Each takes the offsets 0, 16, 32 and 48 within a cache line twice, the stack
# and the input each quarter of a page twice too, in different combinations.
PLACEMENTS = (
    {"pad": 0, "stack": 0, "data": 0},
    {"pad": 16, "stack": 1056, "data": 2064},
    {"pad": 32, "stack": 2064, "data": 1072},
    {"pad": 48, "stack": 3120, "data": 3104},
    {"pad": 0, "stack": 2096, "data": 3088},
    {"pad": 16, "stack": 3088, "data": 1024},
    {"pad": 32, "stack": 32, "data": 48},
    {"pad": 48, "stack": 1024, "data": 2080},
)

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
