"""The statistics the report decides with: the interval of a median, an exact rank test of two
sets of run values, and a family-wise rule over many such tests; and the exact interval of a
share, for how often those decisions err. Distribution-free throughout:
the samples of a shared machine have long tails and several modes. The standard library is
enough, so that reading and comparing reports needs no numerical package."""

import functools
import math
import statistics
from dataclasses import dataclass
from fractions import Fraction

CONFIDENCE = 0.95
# Below this many rounds a run's median is too rough to stand for the run.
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


@functools.lru_cache(maxsize=None)
def _lower_rank(n, confidence):
    """The largest k at which a fair coin tossed n times falls heads fewer than k times with a
    chance of at most (1 - confidence) / 2; 0 where even no heads is likelier. Exact, in
    integers: n is as large as a report's rounds."""
    tail = (1 - Fraction(str(confidence))) / 2
    limit = tail.numerator * 2 ** n
    total, term, k = 0, 1, 0  # term: C(n, k); total: the ways to fall heads at most k times
    while k < n:
        total += term
        if total * tail.denominator > limit:
            break
        term = term * (n - k) // (k + 1)
        k += 1
    return k


def median_interval(values, confidence=CONFIDENCE):
    """The median and its distribution-free interval: the order statistics k and n - k + 1 of the
    sorted values, with k the largest rank at which a fair coin's Bin(n, 1/2) falls below k
    with a chance of at most (1 - confidence) / 2 (the sign test's interval)."""
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        raise ValueError("no samples")
    k = _lower_rank(n, confidence)
    if k < 1:
        return Interval(statistics.median(ordered), None, None, n)
    return Interval(statistics.median(ordered), ordered[k - 1], ordered[n - k], n)


def low_quantile(values, q):
    """The q-quantile of the values, between the order statistics either side of it in
    proportion (0: the least, 0.5: the median)."""
    ordered = sorted(values)
    if not ordered:
        raise ValueError("no samples")
    at = q * (len(ordered) - 1)
    k = min(math.floor(at), len(ordered) - 1)
    if k + 1 == len(ordered):
        return ordered[k]
    return ordered[k] + (at - k) * (ordered[k + 1] - ordered[k])


def _binomial_tail(k, n, p):
    """The chance of at least k successes in n tries of chance p."""
    return sum(math.comb(n, i) * p ** i * (1 - p) ** (n - i) for i in range(k, n + 1))


def share_interval(k, n, confidence=CONFIDENCE):
    """The exact (Clopper-Pearson) interval of a share seen k times in n."""
    tail = (1 - confidence) / 2

    def solve(goal, at_least):
        low, high = 0.0, 1.0
        for _ in range(60):
            middle = (low + high) / 2
            chance = _binomial_tail(at_least, n, middle)
            low, high = (middle, high) if chance < goal else (low, middle)
        return (low + high) / 2

    low = 0.0 if k == 0 else solve(tail, k)
    high = 1.0 if k == n else solve(1 - tail, k + 1)
    return low, high


@functools.lru_cache(maxsize=None)
def _u_counts(m, n):
    """How many of the C(m + n, m) orderings of m and n distinct values give each U, the count
    of (first, second) pairs in which the first is the larger: the coefficients of the Gaussian
    binomial [m + n, m] = prod over i = 1..m of (1 - q^(n + i)) / (1 - q^i), in power series
    cut at q^(mn), where the whole polynomial ends."""
    top = m * n
    counts = [1] + [0] * top
    for i in range(1, m + 1):
        for u in range(top, n + i - 1, -1):
            counts[u] -= counts[u - n - i]
        for u in range(i, top + 1):
            counts[u] += counts[u - i]
    return tuple(counts)


# Past this many values in all, ties are rare enough, and their exact distribution slow enough,
# that the normal approximation of the rank sum takes over.
EXACT_WITH_TIES = 40


def _tied_counts(ranks, m):
    """Orderings by the sum of the first set's ranks: {sum: count} over every way of choosing m
    of the ranks."""
    ways = [dict() for _ in range(m + 1)]
    ways[0][0] = 1
    for r in ranks:
        for k in range(m - 1, -1, -1):
            for total, count in ways[k].items():
                ways[k + 1][total + r] = ways[k + 1].get(total + r, 0) + count
    return ways[m]


def rank_test(first, second):
    """Two-sided exact Wilcoxon-Mann-Whitney test: the chance, were both sets drawn from one
    distribution, that a random deal of their values into sets of these sizes puts the first
    set's ranks this far from their middle. Exact, since the sets are runs, not rounds."""
    m, n = len(first), len(second)
    if not m or not n:
        raise ValueError("no samples")
    pooled = sorted(first + second)
    if len(set(pooled)) == len(pooled):
        counts = _u_counts(m, n)
        u = sum(1 for x in first for y in second if x > y)
        low, high = sum(counts[:u + 1]), sum(counts[u:])
        return min(1.0, 2 * min(low, high) / math.comb(m + n, m))
    # Ties share their mid-rank; doubled, every rank is an integer.
    places = {}
    for k, value in enumerate(pooled):
        places.setdefault(value, []).append(2 * (k + 1))
    rank = {value: sum(r) // len(r) for value, r in places.items()}
    observed = sum(rank[v] for v in first)
    if m + n > EXACT_WITH_TIES:
        ties = sum(len(r) ** 3 - len(r) for r in places.values())
        variance = 4 * m * n / 12 * ((m + n + 1) - ties / ((m + n) * (m + n - 1)))
        if variance <= 0:
            return 1.0  # every value tied: nothing sets the two sets apart
        z = max(abs(observed - m * (m + n + 1)) - 1, 0) / math.sqrt(variance)
        return min(1.0, 2 * (1 - statistics.NormalDist().cdf(z)))
    middle = m * (m + n + 1)
    ways = _tied_counts([rank[v] for v in pooled], m)
    far = sum(c for s, c in ways.items() if abs(s - middle) >= abs(observed - middle))
    return far / math.comb(m + n, m)


def shift_interval(first, second, confidence=CONFIDENCE):
    """The interval of second/first that goes with the rank test (Moses'): of the ratios of
    every second value to every first one, sorted, the c-th from either end, c the least count
    of pairs that the test, at 1 - confidence two-sided, would need to find on one side to call
    the sets apart. None where the sets are too small for any such interval."""
    m, n = len(first), len(second)
    counts = _u_counts(m, n)
    tail = (1 - confidence) / 2 * math.comb(m + n, m)
    c, below = 0, 0
    while c < len(counts) and below + counts[c] <= tail:
        below += counts[c]
        c += 1
    if c == 0:
        return None
    ratios = sorted(math.log(y / x) for x in first for y in second)
    return math.exp(ratios[c - 1]), math.exp(ratios[m * n - c])


def smallest_p(m, n):
    """The least p-value rank_test can give for sets of these sizes: the two orderings that
    keep the sets apart."""
    return min(1.0, 2 / math.comb(m + n, m))


def holm(ps, level):
    """Holm's step-down rule: which of the tests reject while the chance of any wrong rejection
    among all of them stays at most `level`, and the level each p was held to. The smallest p
    faces level / k, the next level / (k - 1), and so on up to the first that fails; that one's
    level is every later test's too, since the rule stops there."""
    order = sorted(range(len(ps)), key=lambda i: ps[i])
    rejected, levels = [False] * len(ps), [level] * len(ps)
    stopped = None
    for step, i in enumerate(order):
        levels[i] = stopped if stopped is not None else level / (len(ps) - step)
        if stopped is None and ps[i] < levels[i]:
            rejected[i] = True
        elif stopped is None:
            stopped = levels[i]
    return rejected, levels
