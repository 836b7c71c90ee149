import json
import subprocess
import tempfile
import unittest
from pathlib import Path

from report import schema
from tests.report.helpers import GNU, make_report

ROOT = Path(__file__).resolve().parents[2]


def damaged(change):
    report = make_report(runs=1)
    change(report)
    return report


def rounds(report):
    return report["configurations"][GNU]["rounds"][0]


class Validation(unittest.TestCase):
    def test_every_damage_is_one_line_naming_the_field(self):
        cases = [
            # (what, damage, words of the message)
            ("no version", lambda r: r.pop("version"), ["no 'version'"]),
            ("another version", lambda r: r.update(version=1), ["reads version 2", "version 1"]),
            ("another format", lambda r: r.update(format="nanobench"), ["not a corobench report"]),
            ("a value as a string",
             lambda r: r["configurations"][GNU]["programs"][0]["rows"][0].update(x="10000000"),
             [f"configurations.{GNU}.programs[0].rows[0].x", "expected an integer", '"10000000"']),
            ("clocks as a string",
             lambda r: r["configurations"][GNU]["programs"][0]["rows"][2].update(clocks="5"),
             ["rows[2].clocks", "expected an integer"]),
            ("a row out of place",
             lambda r: r["configurations"][GNU]["programs"][0]["rows"][0].update(row="coro1"),
             ["rows[0].row", "expected 'lambda'"]),
            ("a counter frequency as a list", lambda r: rounds(r).update(counter_hz=[[2e9]]),
             ["counter_hz[0]", "expected a number"]),
            ("a counter frequency of zero", lambda r: rounds(r).update(counter_hz=[0]),
             ["counter_hz[0]", "positive"]),
            ("a counter frequency missing", lambda r: rounds(r).pop("counter_hz"), ["no 'counter_hz'"]),
            ("a probe of three readings", lambda r: rounds(r)["probes"].__setitem__(1, [1, 2, 3]),
             ["probes[1]", "expected 4 entries"]),
            ("a round of an unknown series", lambda r: rounds(r)["rounds"][0].__setitem__(0, 99),
             ["rounds[0]", "no series of this index"]),
            ("a round past the last probe", lambda r: rounds(r)["rounds"][0].__setitem__(1, 10 ** 6),
             ["rounds[0]", "no probes before and after it"]),
            ("a round short of an execution", lambda r: rounds(r)["rounds"][0].pop(), ["expected 4 executions"]),
            ("a series of an undeclared line", lambda r: rounds(r)["series"][0]["b"].append("nothing"),
             ["series[0].b", "not declared"]),
            ("timed as a string", lambda r: r["configurations"][GNU].update(timed="yes"),
             ["timed", "true or false"]),
            ("no context", lambda r: r.pop("context"), ["no 'context'"]),
            ("not an object", lambda r: r.clear() or r.update(format=schema.FORMAT, version=2,
                                                               complete=True, context=[], configurations={}),
             ["context", "expected an object"]),
        ]
        for what, change, words in cases:
            with self.subTest(what), self.assertRaises(schema.ReportError) as caught:
                schema.validate(damaged(change))
            message = str(caught.exception)
            self.assertNotIn("\n", message)
            for word in words:
                self.assertIn(word, message, what)

    def test_a_whole_report_passes_and_survives_a_round_trip(self):
        report = make_report()
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "report.json"
            schema.write(path, report)
            self.assertEqual(schema.load(path), report)

    def test_an_unfinished_report_is_read_only_when_asked_for(self):
        report = make_report()
        report["complete"] = False
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "report.partial.json"
            schema.write(path, report)
            with self.assertRaises(schema.ReportError):
                schema.load(path)
            self.assertEqual(schema.load(path, allow_partial=True), report)


class Commands(unittest.TestCase):
    def run_command(self, *arguments, cwd=ROOT):
        return subprocess.run(["python3", "-m", "report", *map(str, arguments)], capture_output=True,
                              text=True, timeout=300, cwd=cwd)

    def test_python_m_report_runs_the_tool(self):
        done = self.run_command("--help")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("run", done.stdout)
        self.assertIn("compare", done.stdout)

    def test_render_writes_under_build_unless_told_otherwise_and_refuses_bad_input(self):
        with tempfile.TemporaryDirectory() as directory:
            good = Path(directory) / "report.json"
            schema.write(good, make_report())
            bad = Path(directory) / "bad.json"
            bad.write_text(json.dumps(damaged(lambda r: rounds(r).update(loops="5000"))))
            out = Path(directory) / "out"
            done = self.run_command("render", good, "--out", out)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(p.name for p in out.iterdir()), ["report.md", "report.svg"])
            self.assertEqual(sorted(p.name for p in good.parent.iterdir()), ["bad.json", "out", "report.json"])
            done = self.run_command("render", bad, "--out", out)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr.strip().splitlines(),
                             [f"report: {bad}: configurations.{GNU}.rounds[0].loops: expected an integer, "
                              'found "5000"'])
        default = [a for a in self.run_command("render", "--help").stdout.split() if "build" in a]
        self.assertIn("(build/render)", default)


if __name__ == "__main__":
    unittest.main()
