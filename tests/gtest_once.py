"""Runs a GoogleTest program once and answers each of its cases from that one run.

    gtest_once.py RESULTS -- RUNNER... PROGRAM [ARGS]

Every start of a Windows test program is a start of Wine, and under qemu-i386 a slow one; CTest
would start the program once per case. Set as the program's emulator, this makes it one start:

- with --gtest_filter=NAME (a case, as gtest_discover_tests calls it): prints that case's part
  of the kept output and passes, fails or is skipped as the case did in the run. A case that
  never started, or never ended (the program died in it), fails with what the run said last;
- with --gtest_list_tests (the discovery): runs the program as asked;
- with neither (the program's `run` test, the fixture its cases require): runs the whole program
  and keeps its output and exit status in RESULTS; fails only when the program gave no
  GoogleTest output at all (it could not be started, or died before its first case).
"""
import json
import os
import re
import subprocess
import sys
import tempfile

RUN = re.compile(r"^\[ RUN      \] (\S+)$")
END = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+)(?: \(\d+ ms\))?$")
FILTER = "--gtest_filter="


def cases(lines):
    """Each case of the output: name -> (its lines, how it ended: OK, FAILED, SKIPPED or None)."""
    found = {}
    current = None
    for line in lines:
        started = RUN.match(line)
        if started:
            current = started[1]
            found[current] = ([line], None)
            continue
        if current is None:
            continue
        found[current][0].append(line)
        ended = END.match(line)
        if ended and ended[2] == current:
            found[current] = (found[current][0], ended[1])
            current = None
    return found


def run(results, command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = done.stdout.decode(errors="replace").replace("\r\n", "\n")
    sys.stdout.write(text)
    directory = os.path.dirname(os.path.abspath(results))
    with tempfile.NamedTemporaryFile("w", dir=directory, delete=False) as kept:
        json.dump({"status": done.returncode, "output": text}, kept)
    os.replace(kept.name, results)
    if not cases(text.splitlines()):
        print(f"gtest_once: {command[-1]} ran no test case (exit status {done.returncode})",
              file=sys.stderr)
        return 1
    return 0


def answer(results, name):
    try:
        with open(results) as kept:
            recorded = json.load(kept)
    except (OSError, ValueError) as error:
        print(f"gtest_once: no run of the program to answer from ({error})", file=sys.stderr)
        return 1
    lines = recorded["output"].splitlines()
    case_lines, how = cases(lines).get(name, (None, None))
    if case_lines is None:
        tail = "\n".join(lines[-5:])
        print(f"gtest_once: the run (exit status {recorded['status']}) never started {name}; "
              f"it ended with:\n{tail}", file=sys.stderr)
        return 1
    print("\n".join(case_lines))
    if how is None:
        print(f"gtest_once: the program ended (exit status {recorded['status']}) inside {name}",
              file=sys.stderr)
        return 1
    return 0 if how in ("OK", "SKIPPED") else 1


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        print("usage: gtest_once.py RESULTS -- RUNNER... PROGRAM [ARGS]", file=sys.stderr)
        return 2
    results, command = argv[0], argv[2:]
    asked = [a for a in command if a.startswith(FILTER)]
    if asked:
        return answer(results, asked[0][len(FILTER):])
    if "--gtest_list_tests" in command:
        return subprocess.run(command).returncode
    return run(results, command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
