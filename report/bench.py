"""What the benchmark is: its configurations, its rows, and what a row's value means."""

import re
import sys
from pathlib import Path

from config.configurations import names

# The configurations of config/, the x86-64 ones first (the report times them), by processor.
X64 = names("x64")
X86 = names("x86")
CONFIGURATIONS = X64 + X86

# The row table of the programs: the one list of the rows, read from there.
ROW_TABLE = Path(__file__).resolve().parents[1] / "harness" / "rows.h"
_ROW = re.compile(r'^\s*ROW\(\s*(\w+),\s*"([^"\\]*)",\s*(\w+),\s*(\w+)\s*,', re.M)
# The runner flag's names in the table, as the configurations' tables write the kind they leave
# out (SKIPPED_FLAG).
KINDS = {"kRegisterPairRow": "register-pair", "kJumpBufferRow": "jump-buffer",
         "kNeitherSwitchRow": "neither"}


def read_rows(path=ROW_TABLE):
    """The table's rows in order: [(id, label padded as printed, kind)]. The id is what the report
    and the reference program key on (the table's C name with dashes for underscores); the label
    is what the program prints and a reader sees. Anything in the table this cannot read is an
    error, never a row left out."""
    text = Path(path).read_text()
    begun = text.find("#define COROBENCH_ROWS(ROW)")
    if begun < 0:
        raise ValueError(f"{path}: no COROBENCH_ROWS table")
    table = text[begun:]
    rows = [(name.replace("_", "-"), label, KINDS.get(flag)) for name, label, _, flag in _ROW.findall(table)]
    written = len(re.findall(r"^\s*ROW\(", table, re.M))
    if written != len(rows) or not rows:
        raise ValueError(f"{path}: read {len(rows)} of the table's {written} rows")
    for row, label, kind in rows:
        if kind is None:
            raise ValueError(f"{path}: row {row!r} has no runner flag of {sorted(KINDS)}")
    return rows


# The rows in the order the main program prints them: (id, label).
ROWS = tuple((row, label.rstrip()) for row, label, _ in read_rows())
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


if __name__ == "__main__":
    # For the test of the main program's output, in CMake: a row a line, "label|kind".
    if sys.argv[1:] != ["rows"]:
        raise SystemExit("usage: python3 -m report.bench rows")
    for _, label, kind in read_rows():
        print(f"{label}|{kind}")
