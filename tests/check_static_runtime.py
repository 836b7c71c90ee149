"""Runs the Microsoft-mode check of the static runtime, and what only a run of it shows.

    check_static_runtime.py [--runner RUNNER] PROGRAM

- every case of the runtime passes (tests/runtime_cases.h, and the heap and start-up checks);
- at exit, the functions registered with atexit run in the reverse order of registration, then
  the static object's destructor, and exit writes what they printed; every line ends in CR LF;
- main receives its arguments as given, spaces, quotes, backslashes and empty ones included;
- output still pending at exit is written by exit, and when it cannot be (standard output on a
  full device) the exit status is not 0, so that a lost report cannot pass for a whole one.
"""
import argparse
import re
import subprocess
import sys

ARGUMENTS = ["a b", 'say "hi"', "back\\slash", "trail\\", 'two\\\\"', "", "tab\there", "plain"]


def run(command, **kwargs):
    return subprocess.run(command, capture_output="stdout" not in kwargs, **kwargs)


def problems(command):
    found = []
    whole = run(command)
    text = whole.stdout.decode("latin-1")
    if whole.returncode != 0:
        found.append(f"exit status {whole.returncode}")
    if re.search(r"(?<!\r)\n", text) or re.search(r"\r(?!\n)", text):
        found.append("a line does not end in CR LF")
    lines = text.replace("\r\n", "\n").split("\n")
    summary = [line for line in lines if re.fullmatch(r"\d+ cases, \d+ failed", line)]
    if summary != [s for s in summary if s.endswith(", 0 failed")] or not summary:
        found.append("cases failed:\n  " + "\n  ".join(line for line in lines if line))
    tail = ["atexit: registered second", "atexit: registered first", "static object destroyed", ""]
    if lines[-4:] != tail:
        found.append(f"at exit: {lines[-4:]!r}, expected {tail!r}")

    given = run(command + ["arguments"] + ARGUMENTS)
    received = re.findall(r"\[(.*?)\]\r\n", given.stdout.decode("latin-1"), re.S)[1:]
    if given.returncode != 0 or received != ["arguments"] + ARGUMENTS:
        found.append(f"arguments {received!r}, given {['arguments'] + ARGUMENTS!r}")

    pending = run(command + ["pending"])
    if pending.returncode != 0 or pending.stdout != b"written by exit\r\nstatic object destroyed\r\n":
        found.append(f"pending output at exit: {pending.stdout!r}, status {pending.returncode}")
    with open("/dev/full", "wb") as full:
        lost = run(command + ["pending"], stdout=full, stderr=subprocess.PIPE)
    if lost.returncode == 0:
        found.append("pending output that exit could not write: exit status 0")
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", default="")
    parser.add_argument("program")
    args = parser.parse_args(argv)
    command = ([args.runner] if args.runner else []) + [args.program]
    found = problems(command)
    for problem in found:
        print(f"{args.program}: {problem}", file=sys.stderr)
    if not found:
        print(f"{args.program}: every case passed; exit, arguments and pending output as expected")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
