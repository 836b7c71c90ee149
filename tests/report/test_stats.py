import itertools
import random
import unittest

from report.stats import (holm, low_quantile, median_interval, rank_test, share_interval, shift_interval,
                          smallest_p)


class MedianInterval(unittest.TestCase):
    def test_the_sign_test_interval_is_the_right_pair_of_order_statistics(self):
        cases = [
            # (samples, median, low, high): ranks from Bin(n, 1/2) at 2.5 % either side.
            (list(range(1, 6)), 3, None, None),  # five samples give no 95 % interval
            (list(range(1, 7)), 3.5, 1, 6),  # six: the extremes, 1 - 2/64 = 96.9 %
            (list(range(1, 11)), 5.5, 2, 9),  # ten: ranks 2 and 9, 97.9 %
            (list(range(1, 101)), 50.5, 40, 61),  # a hundred: ranks 40 and 61, 96.5 %
        ]
        for samples, median, low, high in cases:
            with self.subTest(len(samples)):
                shuffled = samples[:]
                random.Random(3).shuffle(shuffled)
                found = median_interval(shuffled)
                self.assertEqual((found.median, found.low, found.high, found.count),
                                 (median, low, high, len(samples)))

    def test_the_interval_covers_the_median_at_its_stated_rate(self):
        generator = random.Random(11)
        covered = 0
        for _ in range(2000):
            found = median_interval([generator.lognormvariate(0, 1) for _ in range(31)])
            covered += found.low <= 1 <= found.high
        self.assertGreater(covered / 2000, 0.95)
        self.assertLess(covered / 2000, 0.99)

    def test_no_samples_is_an_error(self):
        with self.assertRaises(ValueError):
            median_interval([])


def dealt_p(first, second):
    """The two-sided p of the rank sum by dealing the pooled values every possible way."""
    pooled = sorted(first + second)
    rank = {v: sum(k + 1 for k, w in enumerate(pooled) if w == v) / pooled.count(v) for v in pooled}
    middle = len(first) * (len(pooled) + 1) / 2
    observed = abs(sum(rank[v] for v in first) - middle)
    deals = [abs(sum(rank[pooled[k]] for k in chosen) - middle)
             for chosen in itertools.combinations(range(len(pooled)), len(first))]
    return sum(d >= observed - 1e-9 for d in deals) / len(deals)


class RankTest(unittest.TestCase):
    def test_the_exact_p_is_that_of_every_deal_of_the_values(self):
        generator = random.Random(5)
        cases = [
            # (what, first, second)
            ("apart", [1.0, 2.0, 3.0], [4.0, 5.0, 6.0]),
            ("apart the other way", [7.0, 8.0, 9.0, 10.0], [1.0, 2.0, 3.0]),
            ("interleaved", [1.0, 3.0, 5.0, 7.0], [2.0, 4.0, 6.0, 8.0]),
            ("one value", [5.0], [1.0, 2.0, 3.0, 4.0, 6.0]),
            ("runs of a shifted figure", [generator.gauss(1.0, 0.02) for _ in range(7)],
             [generator.gauss(1.05, 0.02) for _ in range(6)]),
            ("ties within", [1.0, 1.0, 2.0, 3.0], [3.0, 4.0, 4.0, 5.0]),
            ("ties across", [1.0, 2.0, 2.0, 2.0, 3.0], [2.0, 2.0, 3.0, 3.0]),
            ("all alike", [1.0, 1.0], [1.0, 1.0, 1.0]),
        ]
        for what, first, second in cases:
            with self.subTest(what):
                self.assertAlmostEqual(rank_test(first, second), dealt_p(first, second), places=12)
                self.assertAlmostEqual(rank_test(second, first), rank_test(first, second), places=12)

    def test_large_sets_with_ties_take_the_normal_approximation(self):
        # 30 against 30 in ten levels: too many deals to count, so the check is against the
        # normal approximation with the ties' correction and a continuity correction, as
        # scipy.stats.mannwhitneyu(first, second, method="asymptotic") gives it for these values.
        first = [k % 10 for k in range(30)]
        second = [k % 10 + 1 for k in range(30)]
        self.assertAlmostEqual(rank_test(first, second), 0.206822, places=6)
        self.assertEqual(rank_test(first, first), 1.0)

    def test_every_value_tied_is_no_difference_in_sets_of_any_size(self):
        # Past the exact count, ties leave the normal approximation no variance at all: two
        # reports whose runs all gave one value (a report compared with itself, its runs copies).
        for m, n in [(25, 25), (21, 20), (40, 3), (3, 3), (1, 60)]:
            with self.subTest((m, n)):
                self.assertEqual(rank_test([1.25] * m, [1.25] * n), 1.0)

    def test_the_least_p_is_that_of_two_sets_apart(self):
        for m, n in [(3, 3), (9, 9), (8, 10), (2, 5)]:
            with self.subTest((m, n)):
                apart = rank_test([float(k) for k in range(m)], [float(m + k) for k in range(n)])
                self.assertAlmostEqual(smallest_p(m, n), apart, places=12)
        self.assertEqual(smallest_p(1, 1), 1.0)

    def test_no_samples_is_an_error(self):
        with self.assertRaises(ValueError):
            rank_test([], [1.0])


class LowQuantile(unittest.TestCase):
    def test_between_the_order_statistics_either_side_in_proportion(self):
        cases = [
            # (values, q, quantile)
            ([5.0, 1.0, 3.0, 2.0, 4.0], 0.0, 1.0),
            ([5.0, 1.0, 3.0, 2.0, 4.0], 0.5, 3.0),
            ([5.0, 1.0, 3.0, 2.0, 4.0], 1.0, 5.0),
            ([5.0, 1.0, 3.0, 2.0, 4.0], 0.1, 1.4),  # 0.4 of the way from the least to the next
            ([10.0, 20.0], 0.25, 12.5),
            ([7.0], 0.1, 7.0),
        ]
        for values, q, expected in cases:
            with self.subTest((values, q)):
                self.assertAlmostEqual(low_quantile(values, q), expected, places=12)
        with self.assertRaises(ValueError):
            low_quantile([], 0.1)


class ShiftInterval(unittest.TestCase):
    def test_it_holds_the_shifts_the_rank_test_cannot_tell_from_the_estimate(self):
        # Moses' interval: the factors f for which the rank test of (first * f, second) does not
        # reject at 5 % two-sided; just outside either end it does.
        generator = random.Random(2)
        cases = [
            ("ten and ten, 5 % apart", [generator.gauss(1.0, 0.02) for _ in range(10)],
             [generator.gauss(1.05, 0.02) for _ in range(10)]),
            ("nine and twelve, alike", [generator.lognormvariate(0, 0.03) for _ in range(9)],
             [generator.lognormvariate(0, 0.03) for _ in range(12)]),
            ("six and seven", [generator.gauss(5, 0.1) for _ in range(6)],
             [generator.gauss(5.2, 0.1) for _ in range(7)]),
        ]
        for what, first, second in cases:
            with self.subTest(what):
                low, high = shift_interval(first, second)
                self.assertLess(low, high)
                for end, outward in ((low, 1 - 1e-9), (high, 1 + 1e-9)):
                    inward = 1 / outward
                    self.assertGreaterEqual(rank_test([x * end * inward for x in first], second), 0.05)
                    self.assertLess(rank_test([x * end * outward for x in first], second), 0.05)

    def test_sets_too_small_for_a_95_per_cent_interval_have_none(self):
        # Two against two: the least p is 1/3, never below 5 %.
        self.assertIsNone(shift_interval([1.0, 2.0], [3.0, 4.0]))
        self.assertIsNotNone(shift_interval([1.0, 2.0, 3.0, 4.0], [5.0, 6.0, 7.0, 8.0]))


class ShareInterval(unittest.TestCase):
    def test_the_exact_interval_of_a_share(self):
        cases = [
            # (k, n, low, high): Clopper-Pearson's, as tables give them
            (0, 10, 0.0, 0.3085),
            (10, 10, 0.6915, 1.0),
            (5, 10, 0.1871, 0.8129),
            (3, 200, 0.0031, 0.0432),
        ]
        for k, n, low, high in cases:
            with self.subTest((k, n)):
                found = share_interval(k, n)
                self.assertAlmostEqual(found[0], low, places=4)
                self.assertAlmostEqual(found[1], high, places=4)


class Holm(unittest.TestCase):
    def test_each_p_faces_its_step_and_the_rule_stops_at_the_first_that_fails(self):
        cases = [
            # (ps, level, rejected, levels)
            ([0.01, 0.04, 0.03], 0.1, [True, True, True], [0.1 / 3, 0.1, 0.05]),
            ([0.01, 0.06, 0.11], 0.1, [True, False, False], [0.1 / 3, 0.05, 0.05]),
            ([0.001, 0.2, 0.02, 0.3], 0.05, [True, False, False, False],
             [0.0125, 0.05 / 3, 0.05 / 3, 0.05 / 3]),
            ([0.04, 0.001], 0.05, [True, True], [0.05, 0.025]),
            ([0.5], 0.05, [False], [0.05]),
            ([], 0.05, [], []),
        ]
        for ps, level, rejected, levels in cases:
            with self.subTest(ps):
                found_rejected, found_levels = holm(ps, level)
                self.assertEqual(found_rejected, rejected)
                for found, expected in zip(found_levels, levels):
                    self.assertAlmostEqual(found, expected, places=12)


if __name__ == "__main__":
    unittest.main()
