import contextlib
import io
import random
import tempfile
import unittest
from collections import Counter
from pathlib import Path

from report import cli, rates, research, schema
from tests.report.helpers import GNU, GNU32, MS, make_report


class Rates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reports = [make_report(), make_report(variant=1)]

    def test_the_halves_deal_every_run_once(self):
        runs = rates.pooled(self.reports)
        first, second = rates.halves(self.reports[0], runs, random.Random(3))
        for name in (GNU, MS, GNU32):
            for kind, everything in (("programs", runs[name][1]), ("rounds", runs[name][2])):
                with self.subTest((name, kind)):
                    a, b = first["configurations"][name][kind], second["configurations"][name][kind]
                    self.assertLessEqual(abs(len(a) - len(b)), 1)
                    self.assertEqual(Counter(map(id, a + b)), Counter(map(id, everything)))
        # Each half is a finished report of its own runs, as validation asks of one.
        for half in (first, second):
            schema.validate(half)
        self.assertEqual((first["context"]["passes"], first["context"]["runs"]), (8, 2))

    def test_a_tree_against_itself_raises_no_alarm_and_a_slower_row_is_caught(self):
        found = rates.measure(self.reports, 6, 1, 1.10)
        self.assertEqual((found.splits, found.false_alarms, found.caught), (6, 0, 6))
        self.assertEqual(found.found, found.tried)
        self.assertEqual(sum(found.tried.values()), 6)
        # A shift within the noise threshold is no change of the row.
        found = rates.measure(self.reports, 3, 1, 1.01)
        self.assertEqual((found.caught, found.missed["the row not called changed"]), (0, 3))

    def test_the_command_prints_both_shares_and_itself(self):
        with tempfile.TemporaryDirectory() as directory:
            paths = [Path(directory) / f"{k}" for k in range(2)]
            for path, report in zip(paths, self.reports):
                schema.write(path, report)
            out, err = io.StringIO(), io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = cli.main(["rates", "--splits", "2", *map(str, paths)], parse=research.parse)
        self.assertEqual(status, 0, err.getvalue())
        text = out.getvalue()
        self.assertTrue(text.startswith(f"scripts/report-research rates --splits 2 --seed 1 --shift 1.1 {paths[0]}"))
        self.assertIn("false alarms: 0 of 2 (0.0%", text)
        self.assertIn("power: 2 of 2 (100.0%", text)


if __name__ == "__main__":
    unittest.main()
