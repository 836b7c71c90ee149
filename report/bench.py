"""Which configurations a report runs, and at which placements. What each configuration's
programs are (their rows, labels, values and limits) the report reads from the programs
themselves: report/manifest.py."""

from config.configurations import names

# The configurations of config/, the x86-64 ones first (the report times them), by processor.
X64 = names("x64")
X86 = names("x86")
CONFIGURATIONS = X64 + X86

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


def placements():
    """The placements, each {pad, stack, data}: every reader of them asks here, so that they are
    read from where the build keeps them by changing this function alone."""
    return [dict(p) for p in PLACEMENTS]


if __name__ == "__main__":
    # For tests/check_output.cmake alone, until it reads the rows from the manifest: nothing of
    # the report reads the row table. A row a line, "label|kind".
    import re
    import sys
    from pathlib import Path

    KINDS = {"kRegisterPairRow": "register-pair", "kJumpBufferRow": "jump-buffer",
             "kNeitherSwitchRow": "neither"}
    if sys.argv[1:] != ["rows"]:
        raise SystemExit("usage: python3 -m report.bench rows")
    table = (Path(__file__).resolve().parents[1] / "harness" / "rows.h").read_text()
    rows = re.findall(r'^\s*ROW\(\s*\w+,\s*"([^"\\]*)",\s*\w+,\s*(\w+)\s*\)', table, re.M)
    if not rows or any(flag not in KINDS for _, flag in rows):
        raise SystemExit("report.bench: harness/rows.h has no readable COROBENCH_ROWS table")
    for label, flag in rows:
        print(f"{label}|{KINDS[flag]}")
