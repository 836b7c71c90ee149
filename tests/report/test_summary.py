import unittest

from report.stats import Interval
from report.summary import (ALONE, LOW_QUANTILE, MEDIAN_OF_MAIN_PHASE, SHARED, Pair, probe_rates,
                            probe_state, program_row, summarize, verdict)
from tests.report.helpers import (ADDS, COSTS, GNU, GNU32, LOOPS, MS, SPREAD_LOOPS, make_report, manifest,
                                  rounds_record)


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


    def test_the_long_forwarding_chain_against_the_short_one_tells_the_state(self):
        record = {"forward_loops": 1000, "forward_links": 16, "short_loops": 2000, "short_links": 8}
        cases = [
            # (long chain's counter clocks, short chain's, state)
            ((16000, 16000), ALONE),
            ((20000, 16000), ALONE),  # slower, not twice: a slower clock slows both alike
            ((35000, 16000), SHARED),
            ((112000, 16000), SHARED),
            ((112000, 112000), ALONE),  # a processor that never renames: both slow, never shared
            ((0, 16000), None),  # an interrupted shorter timing: no reading
        ]
        for (forward, short), state in cases:
            with self.subTest((forward, short)):
                reading = [1000, 2000, 1000, 2000, 500, 500 + forward, 500, 500 + short]
                self.assertEqual(probe_state(reading, record), state)
        self.assertIsNone(probe_state([1000, 2000, 1000, 2000], record))


class HostStates(unittest.TestCase):
    # In the shared state the row costs 1.6 times as much, its floor 1.2 times: the ratio 2.0
    # with the core alone becomes 2.67.
    SLOWER = {"lambda": 1.6, "indirect-call": 1.2, "coro1": 1.3, "pair-switches": 1.3}

    def report(self, shared, rounds=40, **more):
        return make_report({GNU: True}, runs=1, rounds=rounds, shared=shared, slower=self.SLOWER, **more)

    def test_the_headline_is_of_the_rounds_the_core_was_alone_and_the_shared_ones_stand_beside(self):
        # Every run shares its core for stretches of twenty probes in every sixty.
        summary = summarize(self.report(lambda k: k % 60 >= 40))
        config = summary.configurations[GNU]
        lam = config.pairs["lambda"]
        self.assertAlmostEqual(lam.ratio.median, 2.0, delta=0.03)
        self.assertAlmostEqual(lam.by_state[SHARED].median, 2.0 * 1.6 / 1.2, delta=0.05)
        self.assertAlmostEqual(config.lines["lambda"].core.median, 8 * 1.6, delta=0.2)
        self.assertAlmostEqual(config.lines["lambda"].by_state[SHARED].median, 8 * 1.6 * 1.6, delta=0.3)
        # Of the 280 rounds a run (four times sixty, then forty): a round is of a state where both
        # its probes are, those that straddle a change of state (two in sixty) of neither.
        self.assertEqual(config.states, {ALONE: 8 * (4 * 39 + 39), SHARED: 8 * 4 * 19, None: 8 * (4 * 2 + 1)})
        self.assertAlmostEqual(summary.shared_share, config.states[SHARED] / (config.states[SHARED] + config.states[ALONE]))
        self.assertTrue(summary.probed)

    def test_the_share_of_the_shared_state_moves_no_headline(self):
        # One report shared a tenth of the time, the other all but a fiftieth, in every run: the
        # figure of every round moves with the share, the headline does not.
        rarely = self.report(lambda k: k % 100 >= 90, rounds=500)
        mostly = self.report(lambda k: k % 100 >= 3, rounds=500)
        figures = [("lambda ratio", lambda c: c.pairs["lambda"].ratio),
                   ("coro1 core cycles", lambda c: c.lines["coro1"].core)]
        for what, figure in figures:
            with self.subTest(what):
                headline = [figure(summarize(r).configurations[GNU]).median for r in (rarely, mostly)]
                every = [figure(summarize(r, LOW_QUANTILE).configurations[GNU]).median for r in (rarely, mostly)]
                self.assertLess(abs(headline[1] / headline[0] - 1), 0.01)
                self.assertGreater(abs(every[1] / every[0] - 1), 0.1)

    def test_runs_mostly_shared_are_named(self):
        report = self.report(lambda k: False)
        report["configurations"][GNU]["rounds"][2] = rounds_record(
            rounds=40, run=3, shared=lambda k: True, slower=self.SLOWER)
        config = summarize(report).configurations[GNU]
        mostly = [run for run, _, rounds, shared in config.run_states if shared > rounds / 2]
        self.assertEqual(mostly, [3])
        self.assertEqual([cell for _, cell, _, _ in config.run_states], list(range(8)))
        # That run gives the headline no value, and says so.
        self.assertEqual(len(config.pairs["lambda"].runs), 7)
        self.assertIn((3, 0), config.pairs["lambda"].short_runs)

    def test_a_report_without_forwarding_probes_takes_every_round(self):
        report = self.report(lambda k: k % 60 >= 40)
        report["version"] = 3
        for record in report["configurations"][GNU]["rounds"]:
            for key in ("forward_loops", "forward_links", "short_loops", "short_links", "placement", "code"):
                del record[key]
            record["probes"] = [p[:4] for p in record["probes"]]
        summary = summarize(report)
        self.assertFalse(summary.probed)
        self.assertIsNone(summary.shared_share)
        every = summarize(report, LOW_QUANTILE)
        self.assertEqual(summary.configurations[GNU].pairs["lambda"].ratio,
                         every.configurations[GNU].pairs["lambda"].ratio)

    def test_each_placement_weighs_alike_however_many_runs_it_had(self):
        # Ten runs: placements 0 and 1 twice. Placements 0, 1 and 2 make coro1 a fifth dearer,
        # five runs of ten, three placements of eight: the median of the runs would fall between
        # the two costs, the median of the placements' medians is the other five's.
        report = make_report({GNU: True}, runs=1, passes=10, rounds=20)
        for run in (1, 2, 3, 9, 10):
            report["configurations"][GNU]["rounds"][run - 1] = rounds_record(
                rounds=20, run=run, shift={"coro1": 1.2}, placement=0, noise=0.005)
        coro1 = summarize(report).configurations[GNU].pairs["coro1"]
        self.assertAlmostEqual(coro1.ratio.median, 18 / 14, delta=0.02)
        self.assertEqual(sorted(coro1.runs)[4] < 1.1 * 18 / 14 < sorted(coro1.runs)[5], True)

    def test_the_spread_between_placements_is_the_cells_medians_apart(self):
        # Runs 2 and 6 are at cells 1 and 5, where coro1 costs a tenth more.
        report = self.report(lambda k: False)
        for run in (2, 6):
            report["configurations"][GNU]["rounds"][run - 1] = rounds_record(
                rounds=40, run=run, shift={"coro1": 1.10}, placement=0)
        pairs = summarize(report).configurations[GNU].pairs
        self.assertAlmostEqual(pairs["coro1"].placement_spread, 0.10, delta=0.03)
        self.assertLess(pairs["lambda"].placement_spread, 0.05)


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
                         [("full clock, ports free, core alone", 210 - 58 - 4, 3),
                          ("full clock, ports shared, core alone", 49 + 9, 2)])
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
                         ["full clock, ports free, core alone", "clock 20% to 30% below it, ports free, core alone"])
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
        # coro1 is also a part of coro2b's floor; indirect call is the floor of lambda and of the
        # control, whose own side is the floor's copy.
        self.assertEqual(len(config.lines["coro1"].samples), 8 * 30)
        self.assertEqual(len(config.lines["indirect-call"].samples), 2 * 8 * 30)
        self.assertEqual(len(config.lines["indirect-call-copy"].samples), 8 * 30)
        self.assertEqual(len(config.lines["copies-coro2b"].samples), 8 * 30)
        self.assertEqual(len(config.lines["coro1"].core_runs), 8)
        self.assertEqual(config.lines["copies-coro2b"].slice, 208)
        self.assertAlmostEqual(config.pairs["coro2b"].ratio.median, 66 / (18 + 45), delta=0.02)
        self.assertAlmostEqual(config.pairs["control"].ratio.median, 1, delta=0.01)
        # The floor and its copy each have a placement of their own in every run (a per cent
        # apart, made up), which the control's interval covers.
        self.assertLess(config.resolution, 0.03)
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
        self.assertEqual(gnu.lines["indirect-call-copy"].short_runs, [(9, 1)])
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
                row = program_row(runs(*values), manifest())
                self.assertEqual(row.failure, failure)
                for found, expected in zip((row.median, row.low, row.high), (median, low, high)):
                    if expected is None:
                        self.assertIsNone(found)
                    else:
                        self.assertAlmostEqual(found, expected, places=6)

    def test_values_mean_what_the_configurations_manifest_says(self):
        # Another program's count, failures and transfers: the report holds none of its own.
        other = manifest()
        other["values"] = {"works": 500, "not_run": 7, "failures": [{"value": 3, "meaning": "made up"}]}
        other["output"]["transfers"] = 1000
        cases = [
            ([(500, 2), (500, 4)], None, 3),
            ([(3, 2)], "made up (3)", None),
            ([(7, None)], "not run", None),
            ([(10000000, 2)], "wrong sum (10000000)", None),
        ]
        for values, failure, median in cases:
            with self.subTest(values):
                row = program_row([{"x": x, "clocks": None if c is None else c * 1000} for x, c in values], other)
                self.assertEqual((row.failure, row.median), (failure, median))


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
