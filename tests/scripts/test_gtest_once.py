"""tests/gtest_once.py: one run of a test program answers every case as the case itself ran,
and a case the run never finished fails."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from tests.scripts.sandbox import REPO

ONCE = REPO / "tests" / "gtest_once.py"

# What a GoogleTest program under Wine prints: CR LF line ends, a failure's message inside its
# case, a skipped case, and (in CRASHED) a program that dies inside its second case.
WHOLE = """\
[==========] Running 3 tests from 1 test suite.\r
[ RUN      ] Suite.Passes\r
[       OK ] Suite.Passes (0 ms)\r
[ RUN      ] Suite.Fails\r
tests/x.cpp:12: Failure\r
Expected equality of these values: 1 and 2\r
[  FAILED  ] Suite.Fails (1 ms)\r
[ RUN      ] Param/Suite.Skips/0\r
[  SKIPPED ] Param/Suite.Skips/0 (0 ms)\r
[==========] 3 tests from 1 test suite ran. (2 ms total)\r
[  FAILED  ] 1 test, listed below:\r
[  FAILED  ] Suite.Fails\r
"""
CRASHED = """\
[==========] Running 3 tests from 1 test suite.\r
[ RUN      ] Suite.Passes\r
[       OK ] Suite.Passes (0 ms)\r
[ RUN      ] Suite.Fails\r
wine: Unhandled page fault on read access to 00000010\r
"""


class GtestOnceTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        self.results = self.dir / "results.json"

    def program(self, output, status):
        """A stand-in for the runner and program: prints the output and ends with the status."""
        (self.dir / "output.txt").write_bytes(output.encode())
        script = self.dir / "program"
        script.write_text("#!/bin/sh\nif [ \"$1\" = --gtest_list_tests ]; then echo listed; "
                          "exit 0; fi\ncat %s\nexit %d\n" % (self.dir / "output.txt", status))
        script.chmod(0o755)
        return script

    def once(self, *args):
        return subprocess.run([sys.executable, str(ONCE), str(self.results), "--", *args],
                              capture_output=True, text=True, timeout=60)

    def test_each_case_is_answered_as_it_ran(self):
        cases = [
            # output, the program's status, the case, its status, what it prints
            (WHOLE, 1, "Suite.Passes", 0, "[       OK ] Suite.Passes"),
            (WHOLE, 1, "Suite.Fails", 1, "Expected equality of these values: 1 and 2"),
            (WHOLE, 1, "Param/Suite.Skips/0", 0, "[  SKIPPED ] Param/Suite.Skips/0"),
            (WHOLE, 1, "Suite.Missing", 1, "never started Suite.Missing"),
            (CRASHED, 5, "Suite.Passes", 0, "[       OK ] Suite.Passes"),
            (CRASHED, 5, "Suite.Fails", 1, "ended (exit status 5) inside Suite.Fails"),
            (CRASHED, 5, "Param/Suite.Skips/0", 1, "never started Param/Suite.Skips/0"),
        ]
        for output, status, case, expected, said in cases:
            with self.subTest(case=case, crashed=output is CRASHED):
                program = self.program(output, status)
                self.assertEqual(self.once(str(program)).returncode, 0)
                answer = self.once(str(program), "--gtest_filter=" + case,
                                   "--gtest_also_run_disabled_tests")
                self.assertEqual(answer.returncode, expected, answer.stderr)
                self.assertIn(said, answer.stdout + answer.stderr)
                self.assertNotIn("\r", answer.stdout)

    def test_the_run_fails_only_without_any_case(self):
        for output, status, expected in ((WHOLE, 1, 0), (CRASHED, 5, 0), ("", 125, 1),
                                         ("wine: could not load\r\n", 0, 1)):
            with self.subTest(output=output[:20], status=status):
                run = self.once(str(self.program(output, status)))
                self.assertEqual(run.returncode, expected, run.stderr)
                self.assertEqual(json.loads(self.results.read_text())["status"], status)

    def test_a_case_without_a_run_fails(self):
        answer = self.once(str(self.program(WHOLE, 0)), "--gtest_filter=Suite.Passes")
        self.assertEqual(answer.returncode, 1)
        self.assertIn("no run of the program", answer.stderr)

    def test_the_discovery_runs_the_program_as_asked(self):
        listed = self.once(str(self.program(WHOLE, 0)), "--gtest_list_tests")
        self.assertEqual((listed.returncode, listed.stdout), (0, "listed\n"))
        self.assertFalse(self.results.exists())


if __name__ == "__main__":
    unittest.main()
