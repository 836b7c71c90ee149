import io
import json
import shlex
import subprocess
import tempfile
import unittest
from pathlib import Path

from report.bench import CHECKED, TIMED
from report.runner import plan, run
from tests.report.helpers import FIXTURES, OUTPUTS

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "report"
CONTEXT = {"processor": "Test CPU", "cores": 2, "wine": "wine-test", "compilers": {},
           "commit": "abc", "clean": True}
# Run by /bin/sh in place of Wine: each fake program is a shell script.
RUNNER = ["/bin/sh"]


class Runner(unittest.TestCase):
    def setUp(self):
        self.fresh_build()

    def fresh_build(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.build = Path(directory.name) / "build"
        self.out = Path(directory.name) / "out"
        for job in plan(self.build, 1):
            name = OUTPUTS[job.configuration, job.program]
            self.program(job.configuration, job.program, f"cat {shlex.quote(str(FIXTURES / name))}")

    def program(self, configuration, program, script):
        job = next(j for j in plan(self.build, 1) if (j.configuration, j.program) == (configuration, program))
        job.path.parent.mkdir(parents=True, exist_ok=True)
        job.path.write_text(script + "\n")

    def run_report(self, runs=1, timeout=60):
        log = io.StringIO()
        status = run(self.build, self.out, runs, timeout, RUNNER, root=self.build, log=log,
                     collect=lambda *_: CONTEXT)
        return status, log.getvalue()

    def stale(self):
        self.out.mkdir(parents=True)
        for name in ("report.json", "report.md", "report.svg", "report.partial.json"):
            (self.out / name).write_text("from an earlier run")

    def test_a_complete_run(self):
        self.stale()
        status, log = self.run_report(runs=2)
        self.assertEqual(status, 0, log)
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), ["report.json", "report.md", "report.svg"])
        report = json.loads((self.out / "report.json").read_text())
        self.assertTrue(report["complete"])
        self.assertEqual(report["context"]["wine"], "wine-test")
        self.assertEqual(report["context"]["runs"], 2)
        # Run after run, each x86-64 program in turn; the 32-bit ones once, at the end.
        order = list(dict.fromkeys((s["run"], s["configuration"], s["program"]) for s in report["samples"]))
        self.assertEqual(order, [(run, c, p) for run in (1, 2) for c in TIMED for p in ("corobench", "reference")]
                         + [(1, c, "corobench") for c in CHECKED])
        checked = [s for s in report["samples"] if s["configuration"] in CHECKED]
        self.assertEqual(len(checked), 3 * 8)
        self.assertEqual({s["clocks"] for s in checked}, {None})
        self.assertEqual(len(report["counter_frequency"]["samples"]), 2 * (3 + 2))
        # A line as each of the 11 programs starts.
        starts = [line for line in log.splitlines() if line.startswith("[")]
        self.assertEqual(len(starts), 11)
        self.assertIn("run 2/2: corobench-ms-x64 reference", starts[7])
        self.assertIn("left unknown", starts[0])
        self.assertIn("left about", starts[1])

    def test_a_failing_program_stops_the_report_and_keeps_the_samples(self):
        cases = [
            # (what, the program's script, timeout, words the message must hold)
            ("non-zero exit", "echo oops >&2; exit 3", 60, ["exited with status 3", "stderr: oops"]),
            ("crash", "kill -SEGV $$", 60, ["crashed (signal 11)"]),
            ("garbage", "echo garbage; echo", 60, ["unreadable output", "line 1", "'garbage'"]),
            # Long enough for the program before it to finish on a loaded machine.
            ("timeout", "sleep 60", 3, ["timed out after 3 s"]),
        ]
        for what, script, timeout, words in cases:
            with self.subTest(what):
                self.fresh_build()
                self.stale()
                self.program("corobench-gnu-x64", "reference", script)
                status, log = self.run_report(runs=2, timeout=timeout)
                self.assertEqual(status, 1)
                for word in words + ["corobench-gnu-x64 reference", "run 1"]:
                    self.assertIn(word, log)
                self.assertEqual([p.name for p in self.out.iterdir()], ["report.partial.json"])
                partial = json.loads((self.out / "report.partial.json").read_text())
                self.assertFalse(partial["complete"])
                self.assertIn(words[0], partial["error"])
                self.assertEqual({(s["configuration"], s["program"]) for s in partial["samples"]},
                                 {("corobench-gnu-x64", "corobench")})

    def test_a_missing_program_stops_before_anything_runs(self):
        path = next(j.path for j in plan(self.build, 1) if j.configuration == "corobench-ms2010-x86")
        path.unlink()
        status, log = self.run_report()
        self.assertEqual(status, 1)
        self.assertIn(str(path), log)
        self.assertFalse(self.out.exists())

    def test_the_command_exits_non_zero_with_the_message(self):
        self.program("corobench-ms-x64", "corobench", "echo 'lambda: x=1'; echo")
        done = subprocess.run([str(SCRIPT), "run", "--runs", "1", "--runner", "/bin/sh", "--build", str(self.build),
                               "--out", str(self.out)], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn("corobench-ms-x64 corobench", done.stderr)
        self.assertIn("line 1: expected the row 'lambda:' padded to 17 columns: 'lambda: x=1'", done.stderr)
        self.assertTrue((self.out / "report.partial.json").exists())


if __name__ == "__main__":
    unittest.main()
