import json
import random
import subprocess
import tempfile
import unittest
from pathlib import Path

from report.compare import CHANGED, NO_CHANGE, SAME, WITHIN_NOISE, Decision, compare, decide, render
from report.rates import slowed as shifted
from tests.report.helpers import GNU, GNU32, MS, make_report, rounds_record

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "report"


def changed(comparison):
    return sorted((d.configuration, d.what, d.name) for d in comparison.decisions
                  if d.verdict.startswith("CHANGED"))


class Compare(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.old = make_report()
        cls.again = make_report(variant=1)

    def test_two_reports_of_one_tree_show_no_change(self):
        comparison = compare(self.old, self.again)
        self.assertEqual(changed(comparison), [])
        self.assertTrue(all(d.p is not None for d in comparison.decisions))
        self.assertTrue(comparison.counters_compare)

    def test_a_row_ten_per_cent_slower_is_flagged_and_nothing_else(self):
        cases = [
            # (configuration, series, factor, what must be flagged)
            (GNU, "coro1", 1.10, [(GNU, "core", "coro1"), (GNU, "ratio", "coro1")]),
            (MS, "lambda", 0.90, [(MS, "core", "lambda"), (MS, "ratio", "lambda")]),
            (GNU, "coro2b", 1.10, [(GNU, "core", "coro2b"), (GNU, "ratio", "coro2b")]),
            # Within the noise threshold: a difference a U test finds, too small to call.
            (GNU, "coro1", 1.02, []),
        ]
        for configuration, series, factor, expected in cases:
            with self.subTest((configuration, series, factor)):
                comparison = compare(self.old, shifted(self.old, configuration, series, factor))
                self.assertEqual(changed(comparison), expected)
                verdict = next(d for d in comparison.decisions
                               if (d.configuration, d.what, d.name) == (configuration, "ratio", series))
                self.assertAlmostEqual(verdict.shift, factor, delta=0.01)
                if not expected:
                    self.assertIn(verdict.verdict, ("no change found",
                                                    "within the noise (a difference, smaller than the threshold)"))

    def test_a_run_whose_placement_moved_a_row_is_one_run_not_its_rounds(self):
        # One run of eight in NEW has coro1 10 % slower through all its rounds, as a process's
        # placement in memory can make it: hundreds of rounds, but one process.
        new = make_report(variant=1)
        new["configurations"][GNU]["rounds"][3] = rounds_record(run=4, shift={"coro1": 1.10})
        comparison = compare(self.old, new)
        self.assertEqual(changed(comparison), [])
        ratio = next(d for d in comparison.decisions if (d.configuration, d.name) == (GNU, "coro1"))
        self.assertEqual((len(ratio.old_runs), len(ratio.new_runs)), (8, 8))
        self.assertGreater(ratio.p, 0.01)

    def test_the_threshold_is_as_far_in_a_fall_as_in_a_rise(self):
        # Runs a tenth of a per cent apart: the interval of NEW/OLD is narrow around the shift,
        # so a shift within the threshold is the same within it (where the test could not tell
        # it "within the noise" before "same within" was a verdict).
        cases = [
            # (NEW/OLD, verdict with an 8 % threshold)
            (1.087, CHANGED), (1 / 1.087, CHANGED),
            (1.07, SAME), (1 / 1.07, SAME),
            (1.0, SAME),
        ]
        old = [100 * (1 + k / 1000) for k in range(10)]
        for factor, kind in cases:
            with self.subTest(factor):
                d = Decision(GNU, "core", "coro1", "coro1:", 100.0, 100.0 * factor, old,
                             [v * factor for v in old], 0.08)
                decide([d])
                self.assertEqual(d.kind, kind, d.verdict)
                self.assertAlmostEqual(d.shift, factor, places=9)

    def test_same_within_only_where_the_whole_interval_lies_within_the_threshold(self):
        generator = random.Random(4)
        tight = [100 * generator.lognormvariate(0, 0.005) for _ in range(10)]
        medium = [100 * generator.lognormvariate(0, 0.02) for _ in range(10)]
        loose = [100 * generator.lognormvariate(0, 0.10) for _ in range(10)]
        cases = [
            # (what, OLD runs, NEW runs, threshold, verdict)
            ("alike and tight", tight, [v * 1.005 for v in tight[::-1]], 0.03, SAME),
            ("alike but spread wider than the threshold", loose, loose[::-1], 0.03, NO_CHANGE),
            ("a sure 4.5 % rise with its interval across a 5 % threshold",
             tight, [v * 1.045 for v in medium], 0.05, WITHIN_NOISE),
            ("a sure 5 % rise within an 8 % threshold", tight, [v * 1.05 for v in tight], 0.08, SAME),
            ("a sure 5 % rise beyond a 3 % threshold", tight, [v * 1.05 for v in tight], 0.03, CHANGED),
        ]
        for what, old, new, threshold, kind in cases:
            with self.subTest(what):
                d = Decision(GNU, "ratio", "coro1", "coro1:", None, None, old, new, threshold)
                decide([d])
                self.assertEqual(d.kind, kind, (d.verdict, d.interval, d.p))
                low, high = d.interval
                self.assertLessEqual(low, d.shift)
                self.assertLessEqual(d.shift, high)
                if kind == SAME:
                    self.assertEqual(d.verdict, f"same within ±{threshold:.1%}")

    def test_too_few_runs_cannot_tell(self):
        # Three runs against three are never apart enough for the level shared among the figures:
        # the rank test's least p for them is 2 / C(6, 3) = 0.1.
        few = make_report(passes=3)
        comparison = compare(few, shifted(few, GNU, "coro1", 1.5))
        self.assertTrue(comparison.decisions)
        for d in comparison.decisions:
            self.assertRegex(d.verdict, r"^cannot tell \(too few runs: 3 and 3; the test needs "
                                        r"(\d+) and \1 to reach p < 0\.00\d+\)$")

    def test_a_report_made_on_a_disturbed_machine_is_decided_all_the_same(self):
        # A neighbour on the ports for half the rounds: the main phase holds about half of them.
        # (Such a report could not tell before its run values were made to see through a
        # neighbour.) Its figures are still decided, and it says how disturbed each report was.
        disturbed = make_report(variant=2, ports=lambda k: 3.2 if (k // 20) % 2 else 3.7)
        comparison = compare(self.old, shifted(disturbed, GNU, "coro1", 1.5))
        self.assertEqual(changed(comparison), [(GNU, "core", "coro1"), (GNU, "ratio", "coro1")])
        text = render(comparison, "old", "new")
        self.assertRegex(text, r"main phase +100% of the rounds +[4-6]\d% of the rounds")
        self.assertRegex(text, r"2 change\(s\) found\. Decided: \d+ of \d+ figures \(\d+ same within")

    def test_values_of_the_main_program_and_what_only_one_report_has(self):
        new = make_report({GNU: True, GNU32: False})
        new["configurations"][GNU32]["programs"][0]["rows"][4]["x"] = -2
        comparison = compare(self.old, new)
        values = {(c, row): (o, n, flag) for c, row, o, n, flag in comparison.values}
        self.assertEqual(values[GNU32, "coro2b"],
                         ("ok (10000000)", "stack slice larger than the save area (-2)", True))
        self.assertEqual(values[GNU, "coro1"][2], False)
        self.assertEqual(comparison.only_old, [f"{MS} (the whole configuration)"])
        text = render(comparison, "old.json", "new.json")
        self.assertIn("CHANGED", text)
        self.assertIn("1 change(s) found.", text)

    def test_counter_clocks_compare_only_on_one_machine_at_one_frequency(self):
        cases = [
            ("same machine", {}, True, "counter clocks compare as well"),
            ("other processor", {"processor": "Other CPU"}, False, "different machines"),
            ("other frequency", {"hz": 2_100_000_000}, False, "different counter frequencies"),
        ]
        for what, change, compares, words in cases:
            with self.subTest(what):
                new = json.loads(json.dumps(self.old))
                if "processor" in change:
                    new["context"]["processor"] = change["processor"]
                if "hz" in change:
                    for name in (GNU, MS):
                        for record in new["configurations"][name]["rounds"]:
                            record["counter_hz"] = [change["hz"]] * 3
                comparison = compare(self.old, new)
                self.assertEqual(comparison.counters_compare, compares)
                text = render(comparison, "old", "new")
                self.assertIn(words, text)
                self.assertEqual(bool(comparison.counters), compares)
                # Ratios and core cycles compare all the same.
                self.assertEqual(changed(comparison), [])


class CompareCommand(unittest.TestCase):
    def test_exit_status_and_one_line_messages(self):
        with tempfile.TemporaryDirectory() as directory:
            def write(name, content):
                path = Path(directory) / name
                path.write_text(content if isinstance(content, str) else json.dumps(content))
                return path

            good = write("good.json", make_report())
            partial = make_report()
            partial["complete"] = False
            partial["error"] = "interrupted"
            unfinished = write("partial.json", partial)
            cases = [
                ("two reports", [good, good], 0, ["No change found."]),
                ("broken JSON", [write("bad.json", '{"samples": ['), good], 1, ["cannot read", "bad.json"]),
                ("not a report", [good, write("other.json", {"rows": []})], 1, ["other.json", "no 'format'"]),
                ("no such file", [good, Path(directory) / "none.json"], 1, ["cannot read", "none.json"]),
                ("unfinished", [good, unfinished], 1, ["did not finish (interrupted)", "--partial"]),
                ("unfinished, asked for", [good, unfinished, "--partial"], 0, ["No change found."]),
            ]
            for what, arguments, status, words in cases:
                with self.subTest(what):
                    done = subprocess.run([str(SCRIPT), "compare", *map(str, arguments)],
                                          capture_output=True, text=True, timeout=120)
                    self.assertEqual(done.returncode, status, done.stderr)
                    for word in words:
                        self.assertIn(word, done.stdout + done.stderr)
                    if status:
                        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                        self.assertNotIn("Traceback", done.stderr)


if __name__ == "__main__":
    unittest.main()
