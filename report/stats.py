"""The statistics the report decides with: the interval of a median, a rank test of two sets of
samples, and the labels of the machine's phases. Distribution-free throughout: the samples of a
shared machine have long tails and several modes."""

import statistics
from dataclasses import dataclass

from scipy import stats as scipy_stats

CONFIDENCE = 0.95
# Below this many samples a median's 95 % interval does not exist (the sign test needs six) and
# a rank test cannot reach its level; a comparison says it cannot tell.
MINIMUM_SAMPLES = 8


@dataclass
class Interval:
    median: float
    low: float | None  # None where too few samples give no interval
    high: float | None
    count: int

    @property
    def half_width(self):
        """The larger distance from the median to an end, relative to the median."""
        if self.low is None:
            return None
        return max(self.high - self.median, self.median - self.low) / abs(self.median)


def median_interval(values, confidence=CONFIDENCE):
    """The median and its distribution-free interval: the order statistics k and n - k + 1 of the
    sorted values, with k the largest rank at which a fair coin's Bin(n, 1/2) falls below k
    with a chance of at most (1 - confidence) / 2 (the sign test's interval)."""
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        raise ValueError("no samples")
    median = statistics.median(ordered)
    tail = (1 - confidence) / 2
    below = int(scipy_stats.binom.ppf(tail, n, 0.5))
    if scipy_stats.binom.cdf(below, n, 0.5) > tail:
        below -= 1
    k = below + 1  # 1-based rank of the lower end
    if k < 1:
        return Interval(median, None, None, n)
    return Interval(median, ordered[k - 1], ordered[n - k], n)


def rank_test(old, new):
    """Two-sided Mann-Whitney U test: the chance of two sets this far apart in rank if both came
    from one distribution."""
    return float(scipy_stats.mannwhitneyu(old, new, alternative="two-sided").pvalue)
