import random
import unittest

from report.stats import median_interval, rank_test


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


class RankTest(unittest.TestCase):
    def test_tells_a_shift_from_noise(self):
        generator = random.Random(5)
        old = [generator.gauss(100, 5) for _ in range(200)]
        same = [generator.gauss(100, 5) for _ in range(200)]
        slower = [generator.gauss(110, 5) for _ in range(200)]
        self.assertGreater(rank_test(old, same), 0.01)
        self.assertLess(rank_test(old, slower), 1e-10)


if __name__ == "__main__":
    unittest.main()
