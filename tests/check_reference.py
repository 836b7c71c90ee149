"""Runs a reference program's rounds briefly and checks what they say about the program as built.

    check_reference.py [--runner RUNNER] PROGRAM

A Microsoft-mode reference program has no unit tests of its own (GoogleTest is built for its GNU-ABI
twin); this shows that the program itself runs every line of its catalogue, at a placement of its
stack and input other than the plain one: a whole rounds output, every series timed at least once,
no line that returned anything but its count, and the copying floor of the jump-buffer
stack-copying row copying as many bytes as that row's slice.
"""
import argparse
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from report.outputs import OutputError, parse_rounds  # noqa: E402

SECONDS = "1"
ROUND_MS = "2"
# Every line, not only the headline's, at a placement that moves both the stack and the input.
OPTIONS = ["stack=1040", "data=48", "lines=all"]


def problems(rounds):
    """What is wrong with a parsed rounds output, one line each."""
    found = [f"{f['line']} in series {f['series']} returned {f['x']} over {f['n']} transfers"
             for f in rounds["failures"]]
    timed = {round_[0] for round_ in rounds["rounds"]}
    found += [f"series {series['id']} was never timed"
              for k, series in enumerate(rounds["series"]) if k not in timed]
    lines = rounds["lines"]
    if "setjmp-in-functions-copying" in lines:
        floor = lines["setjmp-in-functions-copying"]["slice"]
        row = lines["copies-coro2b-setjmp"]["slice"]
        if floor != row:
            found.append(f"the copying floor copies {floor} bytes, the row's slice is {row}")
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", default="")
    parser.add_argument("program")
    args = parser.parse_args(argv)
    command = ([args.runner] if args.runner else []) + [args.program, "rounds", SECONDS, ROUND_MS, *OPTIONS]
    run = subprocess.run(command, capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        print(f"{args.program}: exit status {run.returncode}\n{run.stderr}", file=sys.stderr)
        return 1
    try:
        rounds = parse_rounds(run.stdout)
    except OutputError as error:
        print(f"{args.program}: {error}", file=sys.stderr)
        return 1
    found = problems(rounds)
    for problem in found:
        print(f"{args.program}: {problem}", file=sys.stderr)
    if not found:
        print(f"{args.program}: {len(rounds['rounds'])} rounds of {len(rounds['series'])} series, "
              f"every line returned its count")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
