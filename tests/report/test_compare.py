import copy
import json
import random
import subprocess
import tempfile
import unittest
from pathlib import Path

from tests.report.helpers import ROW_LABELS
from report.compare import (CHANGED, NO_CHANGE, SAME, SAME_CODE, WITHIN_NOISE, Decision, compare, decide,
                            missing, render)
from report import schema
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

    def test_identical_code_at_the_same_placements_is_never_called_changed(self):
        # The row made slower with its code left as it was: a difference of the host's, or of a
        # placement, which the code cannot have made.
        slower = shifted(self.old, GNU, "coro1", 1.10)
        for record in slower["configurations"][GNU]["rounds"]:
            record["code"] = dict(self.old["configurations"][GNU]["rounds"][0]["code"])
        cases = [
            ("same code, same placements", slower, []),
            ("same code, other placements", "placements", [(GNU, "core", "coro1"), (GNU, "ratio", "coro1")]),
            # The row's own code is the same: its core cycles are settled, its ratio is not.
            ("the row's floor changed", "floor", [(GNU, "ratio", "coro1")]),
            ("no hashes in NEW", "none", [(GNU, "core", "coro1"), (GNU, "ratio", "coro1")]),
        ]
        for what, how, expected in cases:
            with self.subTest(what):
                new = copy.deepcopy(slower)
                if how == "placements":
                    new["context"]["placements"] = new["context"]["placements"][::-1]
                    for record in new["configurations"][GNU]["rounds"]:
                        cell = record["placement"]["cell"]
                        record["placement"].update(new["context"]["placements"][cell])
                for record in new["configurations"][GNU]["rounds"]:
                    if how == "floor":
                        record["code"]["pair-switches"] = "f" * 64
                    if how == "none":
                        record["code"] = None
                comparison = compare(self.old, new)
                self.assertEqual(changed(comparison), expected)
                ratio = next(d for d in comparison.decisions if (d.configuration, d.what, d.name) == (GNU, "ratio", "coro1"))
                if not expected:
                    self.assertEqual(ratio.kind, SAME_CODE)
                    self.assertIn("apart with the same code", render(comparison, "old", "new"))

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

    def test_a_report_whose_runs_are_all_alike_compares_with_itself_as_the_same(self):
        # 25 copies of one run: every figure's run values tied, with no spread at all.
        report = make_report({GNU: True}, passes=25)
        records = report["configurations"][GNU]["rounds"]
        records[:] = [dict(records[0], run=k + 1) for k in range(len(records))]
        comparison = compare(report, report)
        self.assertEqual({d.kind for d in comparison.decisions}, {SAME})
        self.assertEqual({d.p for d in comparison.decisions}, {1.0})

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


def without_series(report, configuration, series):
    """A copy of the report whose configuration never ran the series, nor a line only it held."""
    copied = json.loads(json.dumps(report))
    for record in copied["configurations"][configuration]["rounds"]:
        index = next(k for k, s in enumerate(record["series"]) if s["id"] == series)
        del record["series"][index]
        record["rounds"] = [[r[0] - (r[0] > index)] + r[1:] for r in record["rounds"] if r[0] != index]
        kept = {line for s in record["series"] for line in s["a"] + s["b"]}
        record["lines"] = {line: v for line, v in record["lines"].items() if line in kept}
    return copied


def few_rounds_of(report, configuration, series, kept=3):
    """A copy of the report whose configuration has only a few rounds of the series in each run:
    too few for a run value of its own."""
    copied = json.loads(json.dumps(report))
    for record in copied["configurations"][configuration]["rounds"]:
        index = next(k for k, s in enumerate(record["series"]) if s["id"] == series)
        mine = [r for r in record["rounds"] if r[0] == index][kept:]
        record["rounds"] = [r for r in record["rounds"] if not any(r is m for m in mine)]
    return copied


class LostFigures(unittest.TestCase):
    def test_what_one_report_lacks_is_named_last_and_never_reads_as_no_change(self):
        old = make_report()

        def changed_copy(change):
            copied = json.loads(json.dumps(old))
            change(copied)
            return copied

        cases = [
            # (what, OLD, NEW, what must be named)
            ("a whole configuration", old, changed_copy(lambda r: r["configurations"].pop(MS)),
             [f"only in OLD: {MS} (the whole configuration)"]),
            ("a whole configuration, the other way", changed_copy(lambda r: r["configurations"].pop(MS)),
             old, [f"only in NEW: {MS} (the whole configuration)"]),
            ("a row and the line only it held", old, without_series(old, GNU, "lambda"),
             [f"only in OLD: {GNU} series 'lambda'", f"only in OLD: {GNU} line 'lambda'"]),
            ("a line on its own", without_series(old, MS, "cpp20-coroutine"), old,
             [f"only in NEW: {MS} line 'cpp20-coroutine'"]),
            ("a row present with no run values", old, few_rounds_of(old, GNU, "coro1"),
             [f"{GNU} ratio of {ROW_LABELS['coro1']!r}: no run values in NEW",
              f"{GNU} core of {ROW_LABELS['coro1']!r}: no run values in NEW"]),
            ("no run values in either", few_rounds_of(old, MS, "coro2b"), few_rounds_of(old, MS, "coro2b", 2),
             [f"{MS} ratio of {ROW_LABELS['coro2b']!r}: no run values in either report"]),
            ("rounds in one alone", old,
             changed_copy(lambda r: r["configurations"][GNU].update(rounds=[])),
             [f"only in OLD: {GNU} every row and line (no rounds in the other)"]),
            ("timed in one alone", old,
             changed_copy(lambda r: r["configurations"][GNU].update(timed=False, rounds=[])),
             [f"{GNU}: its figures (timed in OLD alone, values only in the other)"]),
            ("the main program's runs in one alone", old,
             changed_copy(lambda r: r["configurations"][GNU32].update(programs=[])),
             [f"{GNU32} main program's {ROW_LABELS['lambda']!r}: no run of it in NEW",
              f"{GNU32} main program's {ROW_LABELS['coro-lc-fiber']!r}: no run of it in NEW"]),
        ]
        for what, before, after, named in cases:
            with self.subTest(what):
                comparison = compare(before, after)
                lost = missing(comparison)
                for text in named:
                    self.assertIn(text, lost)
                last = render(comparison, "old", "new").splitlines()[-1]
                self.assertTrue(last.startswith(f"MISSING, not compared: {lost[0]}"), last)
                self.assertNotIn("no change", last.lower())
                self.assertRegex(last, r"In what both have: (nothing changed|\d+ change\(s\) found)\. Decided: ")
        self.assertEqual(missing(compare(old, make_report(variant=1))), [])

    def test_the_last_line_names_a_few_and_counts_the_rest(self):
        comparison = compare(make_report(), make_report({GNU: True}))
        lost = missing(comparison)
        self.assertEqual(len(lost), 2)
        comparison.empty += [f"made up {k}" for k in range(7)]
        last = render(comparison, "old", "new").splitlines()[-1]
        self.assertIn(f"{lost[0]}; {lost[1]}; made up 0; made up 1; made up 2; and 4 more above.", last)


class CompareCommand(unittest.TestCase):
    def test_exit_status_and_one_line_messages(self):
        with tempfile.TemporaryDirectory() as directory:
            def write(name, content, partial=False):
                """A report's directory, its report.json; or a file of the content."""
                path = Path(directory) / name
                if isinstance(content, dict) and content.get("version") == schema.VERSION:
                    schema.write(path.with_suffix(""), content, partial=partial)
                    return path.with_suffix("") / (schema.PARTIAL if partial else schema.REPORT)
                path.write_text(content if isinstance(content, str) else json.dumps(content))
                return path

            good = write("good.json", make_report())
            lost = make_report()
            del lost["configurations"][MS]
            partial = make_report()
            partial["complete"] = False
            partial["error"] = "interrupted"
            unfinished = write("partial.json", partial, partial=True)
            swapped = write("swapped.json", make_report(variant=1))
            (swapped.parent / schema.ROUNDS).write_bytes((good.parent / schema.ROUNDS).read_bytes())
            older = write("older.json", {"format": schema.FORMAT, "version": 4, "rows": []})
            cases = [
                ("two reports", [good, good], 0, ["No change found."]),
                ("two reports, by their directories", [good.parent, good.parent], 0, ["No change found."]),
                ("broken JSON", [write("bad.json", '{"samples": ['), good], 1, ["cannot read", "bad.json"]),
                ("not a report", [good, write("other.json", {"rows": []})], 1, ["other.json", "no 'format'"]),
                ("no such file", [good, Path(directory) / "none.json"], 1, ["cannot read", "none.json"]),
                ("unfinished", [good, unfinished], 1, ["did not finish (interrupted)", "--partial"]),
                ("unfinished, asked for", [good, unfinished, "--partial"], 0, ["No change found."]),
                ("a configuration lost", [good, write("lost.json", lost)], 3,
                 [f"MISSING, not compared: only in OLD: {MS} (the whole configuration)."]),
                ("another report's rounds", [good, swapped], 1,
                 [f"{swapped.parent / schema.ROUNDS}: not the file {swapped} was written with"]),
                ("a report of an older version", [older, good], 1,
                 ["reads version 5, the file is version 4", "scripts/report-research convert OLD.json OUTDIR"]),
            ]
            for what, arguments, status, words in cases:
                with self.subTest(what):
                    done = subprocess.run([str(SCRIPT), "compare", *map(str, arguments)],
                                          capture_output=True, text=True, timeout=120)
                    self.assertEqual(done.returncode, status, done.stderr)
                    for word in words:
                        self.assertIn(word, done.stdout + done.stderr)
                    if status == 3:
                        # The finding is the last line, what is missing named in it.
                        self.assertIn(words[0], done.stdout.splitlines()[-1])
                        self.assertEqual(done.stderr, "")
                    elif status:
                        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                        self.assertNotIn("Traceback", done.stderr)

    def test_the_help_gives_the_exit_status_of_a_lost_figure(self):
        done = subprocess.run([str(SCRIPT), "compare", "--help"], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        text = " ".join(done.stdout.split())
        self.assertIn("3 a configuration, row or line in one report and not in the other, or without "
                      "values in one: the last line begins MISSING and names it", text)


if __name__ == "__main__":
    unittest.main()
