import unittest

from report.stats import Interval
from report.summary import LOW_QUANTILE, MEDIAN_OF_MAIN_PHASE, Pair, probe_rates, program_row, summarize, verdict
from tests.report.helpers import ADDS, COSTS, GNU, GNU32, LOOPS, MS, SPREAD_LOOPS, make_report, rounds_record


def runs(*values):
    return [{"x": x, "clocks": None if per is None else round(per * 10_000_002)} for x, per in values]


class Probes(unittest.TestCase):
    def test_the_two_lengths_subtracted_give_core_cycles_per_counter_clock(self):
        cases = [
            # (reading, chain rate, spread rate)
            # The fixed cost of the call and the counter reads cancels.
            ([51000, 101000, 30000, 50000], LOOPS * ADDS / 50000, SPREAD_LOOPS * ADDS / 20000),
            # An interrupted shorter timing leaves no difference to speak of: no reading.
            ([60000, 59000, 30000, 50000], None, None),
            ([50000, 100000, 30000, 30000], None, None),
        ]
        for reading, chain, spread in cases:
            with self.subTest(reading):
                found = probe_rates(reading, LOOPS, SPREAD_LOOPS, ADDS)
                self.assertEqual(found, None if chain is None else (chain, spread))


class Rounds(unittest.TestCase):
    def test_a_round_whose_probes_disagree_is_left_out_and_counted(self):
        # Rounds 10 and 30 see the clock move by 5 %, round 20 by 2 %.
        jumps = {10: 0.05, 20: 0.02, 30: -0.05}
        record = rounds_record(rounds=10, jump=lambda k: 0, rates=lambda k: 1.6 * (1 + sum(
            j for at, j in jumps.items() if k > at)))
        report = make_report({GNU: True}, runs=1)
        report["configurations"][GNU]["rounds"] = [record]
        config = summarize(report).configurations[GNU]
        self.assertEqual((config.rounds, config.excluded), (70, 2))

    def test_a_neighbour_on_the_ports_is_a_phase_of_its_own(self):
        # Probes 50 to 99 see fewer independent additions per cycle, 140 to 149 more.
        shared = lambda k: 3.3 if 50 <= k < 100 else 4.0 if 140 <= k < 150 else 3.7  # noqa: E731
        report = make_report({GNU: True}, passes=1, rounds=30, ports=shared)
        summary = summarize(report)
        self.assertEqual([(p.label, p.rounds, p.stretches) for p in summary.phases],
                         [("full clock, ports free", 210 - 58 - 4, 3),
                          ("full clock, ports shared", 49 + 9, 2)])
        # The rounds whose two probes straddle a change are left out.
        self.assertEqual(summary.configurations[GNU].excluded, 4)

    def test_core_cycles_hold_through_a_slower_clock_while_counter_clocks_do_not(self):
        # The core clock drops from 1.6 to 1.15 cycles per counter clock for the second half.
        rates = lambda k: 1.6 if k < 140 else 1.15  # noqa: E731
        report = make_report({GNU: True}, runs=1, rounds=40, rates=rates, noise=0.01)
        summary = summarize(report)
        config = summary.configurations[GNU]
        coro1 = config.lines["coro1"]
        self.assertAlmostEqual(coro1.core.median, COSTS["coro1"] * 1.6, delta=0.5)
        self.assertEqual(len(coro1.by_phase), 2)
        for found in coro1.by_phase.values():
            self.assertAlmostEqual(found.median, COSTS["coro1"] * 1.6, delta=0.5)
        # Counter clocks: half the rounds at 18, half at 18 * 1.6 / 1.15 = 25.
        clocks = [c for _, c in coro1.samples]
        self.assertGreater(max(clocks) - min(clocks), 6)
        self.assertEqual([p.label for p in summary.phases],
                         ["full clock, ports free", "clock 20% to 30% below it, ports free"])
        # One stretch of each in each of the eight runs.
        self.assertEqual([p.stretches for p in summary.phases], [8, 8])
        self.assertAlmostEqual(summary.reference_rate, 1.6, places=2)
        # The ratio to the floor holds in both phases.
        coro1 = config.pairs["coro1"]
        self.assertAlmostEqual(coro1.ratio.median, 18 / 14, delta=0.02)
        self.assertFalse(coro1.phases_differ)

    def test_a_ratio_that_moves_with_the_phase_is_flagged(self):
        report = make_report({GNU: True}, runs=1, rounds=40)
        report["configurations"][GNU]["rounds"].append(
            rounds_record(rounds=40, rates=lambda k: 1.2, shift={"coro1": 1.2}, run=2))
        pairs = summarize(report).configurations[GNU].pairs
        self.assertTrue(pairs["coro1"].phases_differ)
        self.assertFalse(pairs["lambda"].phases_differ)

    def test_a_row_is_figured_from_its_own_series_a_floor_from_every_series_holding_it(self):
        # Little enough noise that no round is hit in its middle: every round counts.
        report = make_report({GNU: True}, rounds=30, noise=0.005)
        config = summarize(report).configurations[GNU]
        # coro1 is also a part of coro2b's floor; indirect call is the control and lambda's floor.
        self.assertEqual(len(config.lines["coro1"].samples), 8 * 30)
        self.assertEqual(len(config.lines["indirect-call"].samples), 8 * 30)
        self.assertEqual(len(config.lines["copies-coro2b"].samples), 8 * 30)
        self.assertEqual(len(config.lines["coro1"].core_runs), 8)
        self.assertEqual(config.lines["copies-coro2b"].slice, 208)
        self.assertAlmostEqual(config.pairs["coro2b"].ratio.median, 66 / (18 + 45), delta=0.02)
        self.assertAlmostEqual(config.pairs["control"].ratio.median, 1, delta=0.01)
        self.assertLess(config.resolution, 0.02)
        self.assertAlmostEqual(config.lines["coro1"].nanoseconds, 18 / 2, delta=0.2)

    def test_a_round_hit_in_its_middle_is_counted_and_left_out_where_the_estimator_drops_it(self):
        cases = [
            # (what, slower executions of a coro2b round (row, coro1, copies, copies, coro1, row),
            #  by how much, whether the round was hit)
            ("the row's first execution", [0], 1.15, True),
            ("a floor's part on the way back", [4], 1.15, True),
            ("the floor's second part, both times", [2, 3], 1.15, False),
            ("every execution: a neighbour throughout", range(6), 1.15, False),
            ("a little, as a quiet round may", [5], 1.08, False),
        ]
        for what, slower, factor, hit in cases:
            with self.subTest(what):
                report = make_report({GNU: True}, passes=1, rounds=10, noise=0.0, placement=0.0)
                record = report["configurations"][GNU]["rounds"][0]
                coro2b = next(k for k, s in enumerate(record["series"]) if s["id"] == "coro2b")
                struck = [r for r in record["rounds"] if r[0] == coro2b][4]
                for k in slower:
                    struck[2 + k] = round(struck[2 + k] * factor)
                for estimator, kept in ((LOW_QUANTILE, 10), (MEDIAN_OF_MAIN_PHASE, 10 - hit)):
                    config = summarize(report, estimator).configurations[GNU]
                    self.assertEqual((config.hit, config.excluded), (int(hit), 0))
                    self.assertEqual(config.pairs["coro2b"].excluded, int(hit))
                    self.assertEqual(len(config.lines["coro2b"].samples), kept)
                # Delayed, it lies above the low quantile: the figure is the undelayed one.
                quiet = summarize(make_report({GNU: True}, passes=1, rounds=10, noise=0.0, placement=0.0))
                self.assertAlmostEqual(summarize(report).configurations[GNU].pairs["coro2b"].ratio.median,
                                       quiet.configurations[GNU].pairs["coro2b"].ratio.median, places=3)

    def test_runs_and_rounds_left_out_of_a_figure_are_counted(self):
        # A ninth run of one round per series, and MS measured only while a neighbour shared
        # the ports, a phase GNU's rounds, the more numerous, do not share.
        report = make_report({GNU: True, MS: True}, rounds=10)
        report["configurations"][GNU]["rounds"].append(rounds_record(rounds=1, run=9))
        report["context"]["passes"] = 9
        report["configurations"][MS]["rounds"] = [rounds_record(rounds=5, ports=lambda k: 3.3, run=run)
                                                  for run in range(1, 9)]
        # Taken from every phase, MS's rounds all count; by the main phase's median (an estimator
        # set beside the chosen one), none of them is in a headline.
        ms = summarize(report).configurations[MS]
        self.assertEqual((ms.elsewhere, ms.pairs["coro1"].all_phases, ms.lines["coro1"].all_phases),
                         (0, False, False))
        summary = summarize(report, MEDIAN_OF_MAIN_PHASE)
        gnu, ms = summary.configurations[GNU], summary.configurations[MS]
        self.assertEqual((gnu.runs, gnu.rounds, gnu.excluded, gnu.elsewhere), (9, 8 * 70 + 7, 0, 0))
        self.assertEqual(gnu.pairs["coro1"].short_runs, [(9, 1)])
        # A line on a series' own side is figured from that series alone: the control's.
        self.assertEqual(gnu.lines["indirect-call"].short_runs, [(9, 1)])
        self.assertEqual(len(gnu.pairs["coro1"].runs), 8)
        self.assertFalse(gnu.pairs["coro1"].all_phases)
        self.assertEqual((ms.elsewhere, ms.pairs["coro1"].all_phases, ms.lines["coro1"].all_phases),
                         (8 * 35, True, True))
        # Five rounds a run: no run gives a value of its own, so no interval either.
        self.assertEqual((ms.pairs["coro1"].runs, ms.pairs["coro1"].ratio.low), ([], None))
        self.assertEqual(len(ms.pairs["coro1"].short_runs), 8)

    def test_the_sweep_fits_core_cycles_against_the_slice(self):
        sweep = summarize(make_report({GNU: True}, noise=0.0, placement=0.0)).configurations[GNU].sweep
        self.assertEqual([(k, size) for k, size, _ in sweep.points], [(0, 208), (64, 320)])
        self.assertAlmostEqual(sweep.slope, (76 - 66) * 1.6 / (320 - 208), places=3)

    def test_a_configuration_with_values_only_has_no_figures(self):
        config = summarize(make_report()).configurations[GNU32]
        self.assertFalse(config.timed)
        self.assertEqual((config.lines, config.pairs, config.resolution), ({}, {}, None))
        self.assertEqual(config.program["coro1"].values, [10_000_000])
        self.assertIsNone(config.program["coro1"].median)
        self.assertIn(MS, summarize(make_report()).configurations)


class ProgramRows(unittest.TestCase):
    def test_median_spread_and_failures(self):
        cases = [
            # (what, [(x, clocks per transfer)], failure, median, low, high)
            ("odd count", [(10000000, 3), (10000000, 1), (10000000, 2)], None, 2, 1, 3),
            ("even count", [(10000000, 1), (10000000, 10), (10000000, 2), (10000000, 3)], None, 2.5, 1, 10),
            ("one failing run is not averaged away",
             [(10000000, 5), (-4, 5), (10000000, 5)], "CreateFiber failed (-4) in 1 of 3 runs", None, None, None),
            ("every run failing", [(1, 9), (1, 9)], "consumer did not finish (1)", None, None, None),
            ("not run", [(99999999, None)] * 2, "not run", None, None, None),
            ("wrong sum", [(9999999, 4)], "wrong sum (9999999)", None, None, None),
            ("values only", [(10000000, None)], None, None, None, None),
        ]
        for what, values, failure, median, low, high in cases:
            with self.subTest(what):
                row = program_row(runs(*values))
                self.assertEqual(row.failure, failure)
                for found, expected in zip((row.median, row.low, row.high), (median, low, high)):
                    if expected is None:
                        self.assertIsNone(found)
                    else:
                        self.assertAlmostEqual(found, expected, places=6)


class Verdicts(unittest.TestCase):
    def test_no_ratio_is_called_different_from_its_floor_by_less_than_the_resolution(self):
        cases = [
            # (median, low, high, resolution, verdict)
            (1.30, 1.25, 1.35, 0.02, "30% above its floor"),
            (1.03, 1.025, 1.035, 0.02, "3% above its floor"),
            (1.015, 1.01, 1.02, 0.02, "at its floor, within the resolution"),
            (1.03, 1.025, 1.035, 0.04, "at its floor, within the resolution"),
            (0.90, 0.88, 0.92, 0.02, "10% below its floor"),
            (1.10, 0.95, 1.25, 0.01, "at its floor, within the resolution"),
            (1.10, None, None, 0.01, "too few runs for an interval"),
        ]
        for median, low, high, resolution, expected in cases:
            with self.subTest((median, resolution)):
                pair = Pair("row", ["row"], ["floor"], Interval(median, low, high, 100))
                self.assertEqual(verdict(pair, resolution), expected)


if __name__ == "__main__":
    unittest.main()
