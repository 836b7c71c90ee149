import unittest

from report.summary import cell_of, nanoseconds, summarize
from tests.report.helpers import report_of, sample

GNU = "corobench-gnu-x64"


class Cells(unittest.TestCase):
    def test_median_spread_and_failures(self):
        cases = [
            # (what, [(x, clocks per transfer)], failure, median, low, high)
            ("odd count", [(10000000, 3), (10000000, 1), (10000000, 2)], None, 2, 1, 3),
            ("even count", [(10000000, 1), (10000000, 10), (10000000, 2), (10000000, 3)], None, 2.5, 1, 10),
            ("one failing run is not averaged away",
             [(10000000, 5), (-4, 5), (10000000, 5)], "CreateFiber failed (-4) in 1 of 3 runs", None, None, None),
            ("every run failing", [(1, 9), (1, 9)], "consumer did not finish (1)", None, None, None),
            ("not run", [(99999999, None)] * 2, "not run", None, None, None),
            ("wrong sum", [(7, 4)], "wrong sum (7)", None, None, None),
            ("32-bit: no clocks kept", [(10000000, None)], None, None, None, None),
        ]
        for what, runs, failure, median, low, high in cases:
            with self.subTest(what):
                cell = cell_of([sample(GNU, "coro1:", per, x, run) for run, (x, per) in enumerate(runs, 1)])
                self.assertEqual(cell.failure, failure)
                self.assertEqual((cell.median, cell.low, cell.high), (median, low, high))


class Floors(unittest.TestCase):
    def test_floor_is_the_sum_of_its_components_medians_or_missing(self):
        def ref(label, per, x=10000000):
            return sample(GNU, label, per, x, program="reference")

        common = [ref("indirect call:", 3), ref("same, in functions:", 100),
                  ref("SwitchToFiber pair:", 80, x=-5), sample(GNU, "coro1:", 13)]
        cases = [
            # (row, its median, samples beside the common ones, floor)
            ("lambda:", 6, [], 3),
            ("coro2b:", 78, [ref("2x memcpy, coro2b:", 26)], 39),
            ("coro2b/setjmp.h:", 150, [], None),  # its copying line is missing
            ("coro_lc/FIBER:", 90, [], None),  # its component failed
        ]
        for row, median, extra, expected in cases:
            with self.subTest(row):
                summary = summarize({"samples": common + extra + [sample(GNU, row, median)]})
                self.assertEqual(summary.floors[GNU, row], expected)


class FromFixtures(unittest.TestCase):
    def setUp(self):
        self.summary = summarize(report_of(runs=(1, 2)))

    def test_the_sweep_fit_recovers_the_known_line(self):
        sweep = self.summary.sweeps[GNU]
        self.assertEqual([k for k, _, _ in sweep.points], [0, 1] + [2 ** i for i in range(1, 14)])
        self.assertEqual(sweep.points[-1][1], 8321)
        self.assertAlmostEqual(sweep.slope, 0.25, places=6)
        self.assertAlmostEqual(sweep.intercept, 90, places=4)
        self.assertNotIn("corobench-ms-x64", self.summary.sweeps)

    def test_counter_frequency_is_the_median_over_both_configurations(self):
        # gnu-x64 alone would give 2994110000, ms-x64 alone 2994161728.
        self.assertEqual(self.summary.hz, 2994123456)
        self.assertAlmostEqual(nanoseconds(2994.123456, self.summary.hz), 1000)

    def test_reference_lines_in_first_seen_order_without_the_sweep(self):
        labels = self.summary.reference_labels
        self.assertEqual(labels[:2], ["indirect call:", "2x pair switch:"])
        self.assertEqual(labels[-1], "2x memcpy, coro2b/setjmp.h:")
        self.assertFalse([label for label in labels if label.startswith("sweep")])


if __name__ == "__main__":
    unittest.main()
