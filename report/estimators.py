"""Which estimator of a run's value sees through a neighbour: each candidate applied to reports
of one tree, some made quiet and some beside a neighbour, and how far apart their figures fall.

Under positive, additive delays (an interrupt, a neighbour's stretch, a cache refilled after it)
the least or a low quantile of many short rounds estimates the undisturbed cost, while the
median drifts with the share of rounds delayed; a neighbour that slows every instruction a little
is not additive, and no estimator recovers the quiet cost from it. Which of the two this machine
shows is measured, not assumed: `scripts/report estimators QUIET.json BUSY.json...` prints, for
each candidate, how far any two reports' rows stand apart, and how wide their intervals are.
A figure is counted against compare's own noise thresholds: two reports of one tree that stand
further apart than those are where compare would call a change that is not there."""

import itertools
import math
import statistics

from report import manifest as manifests
from report.compare import CORE_NOISE, RATIO_NOISE
from report.summary import (LOW, LOW_QUANTILE, MEDIAN_OF_MAIN_PHASE, QUIET_LOW_QUANTILE, Estimator,
                            quantile_estimator, rounds_of, summarize)

CANDIDATES = (
    MEDIAN_OF_MAIN_PHASE,
    Estimator("median of every round's costs", None, "all"),
    quantile_estimator(0.25, "every round's costs", "all"),
    LOW_QUANTILE,
    Estimator("least of every round's costs", 0.0, "all"),
    quantile_estimator(LOW, "every phase's rounds, disturbed ones left out", "all", True),
    # Of a report with the forwarding probes, the rounds the core was the program's alone; of one
    # without, every round, as LOW_QUANTILE.
    QUIET_LOW_QUANTILE,
)
TOLERANCES = (0.02, 0.03, 0.04, 0.06, 0.10)


def rows(summary):
    """{(configuration, row): (ratio Interval, core cycles Interval, whether it is the control)}
    of every row against its floor, and the control's ratio."""
    found = {}
    for name, config in summary.configurations.items():
        control = manifests.control(config.manifest)
        for series, pair in config.pairs.items():
            if pair.ratio is not None:
                line = config.lines.get(series) if series != control else None
                found[name, series] = (pair.ratio, line.core if line else None, series == control)
    return found


def apart(first, second):
    """|log(second / first)| of each figure both have: (ratios, core cycles)."""
    ratios, cores = [], []
    for key, (ratio, core, control) in first.items():
        if key not in second or control:
            continue
        other_ratio, other_core, _ = second[key]
        ratios.append((abs(math.log(other_ratio.median / ratio.median)), key))
        if core is not None and other_core is not None:
            cores.append((abs(math.log(other_core.median / core.median)), key))
    return ratios, cores


def widths(found):
    """The half widths of the rows' ratios and core cycles, and of the control's ratio."""
    ratio = [r.half_width for r, _, control in found.values() if not control and r.half_width is not None]
    core = [c.half_width for _, c, _ in found.values() if c is not None and c.half_width is not None]
    control = [r.half_width for r, _, control in found.values() if control and r.half_width is not None]
    return ratio, core, control


def hit_shares(report):
    """The share of rounds with readable probes that each tolerance would call hit."""
    spread = []
    for name, data in report["configurations"].items():
        for process, record in enumerate(data["rounds"]):
            spread += [r.disagreement for r in rounds_of(name, process, record, 0) if r.valid]
    return {t: sum(s > math.log1p(t) for s in spread) / len(spread) for t in TOLERANCES} if spread else {}


def _most(values):
    return max(values, default=(0.0, None))


def render(names, reports, candidates=CANDIDATES):
    out = ["reports:"]
    out += [f"  {k}: {name}" for k, name in enumerate(names)]
    out += ["", "share of the rounds with readable probes called hit in the round at each tolerance "
                "(an execution and its mirror apart by more):"]
    for k, report in enumerate(reports):
        shares = hit_shares(report)
        out.append(f"  {k}: " + ", ".join(f"{t:.0%}: {share:.1%}" for t, share in shares.items()))
    out += ["", "by candidate: for each two reports, how far apart their rows' ratios to the floor and "
                "core cycles per transfer stand at most (and which), with the count beyond what "
                f"compare takes for noise ({RATIO_NOISE:.0%} and {CORE_NOISE:.0%}); then each report's "
                "half widths of the rows' intervals (median and most) and of the control's"]
    for estimator in candidates:
        found = [rows(summarize(report, estimator)) for report in reports]
        out += ["", f"{estimator.name}:"]
        worst = []
        for i, j in itertools.combinations(range(len(found)), 2):
            ratios, cores = apart(found[i], found[j])
            worst_ratio, worst_core = _most(ratios), _most(cores)
            worst.append((worst_ratio[0], worst_core[0]))
            out.append(
                f"  {i} and {j}: ratios at most {math.expm1(worst_ratio[0]):.1%} apart "
                f"({_key(worst_ratio[1])}), {sum(r > math.log1p(RATIO_NOISE) for r, _ in ratios)} of "
                f"{len(ratios)} beyond {RATIO_NOISE:.0%}; core cycles at most "
                f"{math.expm1(worst_core[0]):.1%} ({_key(worst_core[1])}), "
                f"{sum(c > math.log1p(CORE_NOISE) for c, _ in cores)} of {len(cores)} beyond {CORE_NOISE:.0%}")
        if worst:
            out.append(f"  any two: ratios at most {math.expm1(max(w[0] for w in worst)):.1%} apart, core "
                       f"cycles at most {math.expm1(max(w[1] for w in worst)):.1%}")
        for k, figures in enumerate(found):
            ratio, core, control = widths(figures)
            out.append(f"  {k}: half widths of the rows' ratios: median {_median(ratio)}, most "
                       f"{_percent(max(ratio, default=None))}; of their core cycles: median "
                       f"{_median(core)}, most {_percent(max(core, default=None))}; the control's: "
                       f"{_percent(max(control, default=None))}")
    return "\n".join(out) + "\n"


def _key(key):
    return "none" if key is None else f"{key[0]} {key[1]}"


def _percent(value):
    return "n/a" if value is None else f"±{value:.1%}"


def _median(values):
    return _percent(statistics.median(values) if values else None)
