import unittest

from report import estimators
from report.summary import LOW_QUANTILE, MEDIAN_OF_MAIN_PHASE, summarize
from tests.report.helpers import GNU, captured_record, fixture, make_report


def captured(*names):
    """A report of one run of corobench-gnu-x64's reference program per captured output."""
    report = make_report({GNU: True}, runs=1, passes=len(names))
    report["configurations"][GNU]["rounds"] = [captured_record(fixture(name), run=k + 1)
                                               for k, name in enumerate(names)]
    return report


class Candidates(unittest.TestCase):
    def test_each_candidate_is_set_against_each_two_reports(self):
        text = estimators.render(["a.json", "b.json", "c.json"],
                                 [make_report(), make_report(variant=1), make_report(variant=2)])
        for estimator in estimators.CANDIDATES:
            self.assertIn(f"\n{estimator.name}:\n", text)
        self.assertEqual(text.count("  0 and 1: ratios at most "), len(estimators.CANDIDATES))
        self.assertEqual(text.count("  1 and 2: ratios at most "), len(estimators.CANDIDATES))
        self.assertRegex(text, r"  2: 2%: \d+\.\d%, 3%: ")


class CapturedRuns(unittest.TestCase):
    # One run of corobench-gnu-x64's reference program each, captured on the 2-core machine the
    # estimator was chosen on: quiet, beside scripts/neighbour (busy 50 % in 5-200 ms stretches),
    # and with the neighbour started for the run's last two seconds.
    @classmethod
    def setUpClass(cls):
        names = ("rounds-quiet-gnu-x64.out", "rounds-busy-gnu-x64.out", "rounds-mixed-gnu-x64.out")
        cls.runs = {name.split("-")[1]: captured(name) for name in names}

    def test_every_round_with_readable_probes_is_in_the_low_quantile_and_the_disturbed_are_counted(self):
        for what, report in self.runs.items():
            with self.subTest(what):
                record = report["configurations"][GNU]["rounds"][0]
                kept = summarize(report, LOW_QUANTILE).configurations[GNU]
                dropped = summarize(report, MEDIAN_OF_MAIN_PHASE).configurations[GNU]
                self.assertEqual(kept.rounds, len(record["rounds"]))
                self.assertEqual((kept.excluded, kept.hit), (dropped.excluded, dropped.hit))
                self.assertGreater(kept.excluded + kept.hit, 0)
                coro1 = sum(1 for r in record["rounds"] if record["series"][r[0]]["id"] == "coro1")
                self.assertEqual(len(kept.lines["coro1"].samples), coro1)
                # Left out there, where a line may keep no round at all.
                self.assertLess(len(dropped.lines["coro1"].samples) if "coro1" in dropped.lines else 0, coro1)

    def test_a_delay_added_to_some_executions_moves_the_low_quantile_less_than_the_median(self):
        # Additive, positive delays as a neighbour makes them: a fifth of the quiet run's
        # executions made a quarter slower.
        quiet = self.runs["quiet"]
        delayed = captured("rounds-quiet-gnu-x64.out")
        for k, r in enumerate(delayed["configurations"][GNU]["rounds"][0]["rounds"]):
            for place in range(2, len(r)):
                if (7 * k + place) % 5 == 0:
                    r[place] = round(r[place] * 1.25)
        median = estimators.CANDIDATES[1]  # of every round, as the low quantile takes them
        for row in ("lambda", "coro1", "coro2b", "coro-lc-fiber"):
            with self.subTest(row):
                moved = {}
                for estimator in (LOW_QUANTILE, median):
                    before = summarize(quiet, estimator).configurations[GNU].lines[row].core.median
                    after = summarize(delayed, estimator).configurations[GNU].lines[row].core.median
                    moved[estimator.name] = abs(after / before - 1)
                self.assertLess(moved[LOW_QUANTILE.name], moved[median.name], moved)


if __name__ == "__main__":
    unittest.main()
