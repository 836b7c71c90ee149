"""Comparing two reports, before and after a change or between two machines.

Each row's ratio to its floor and each line's core cycles per transfer, in each report's main
phase, are decided on one value per run of the reference program: a run is a process of its
own, whose placement in memory moves some figures by a few per cent from one run to the next,
while its rounds share that placement and so are not independent samples of it. The two
reports' run values are set against each other by an exact two-sided Wilcoxon-Mann-Whitney
test, at a family-wise level of 5 % over all the figures compared (Holm's step-down rule). A
change is called only where NEW/OLD also lies beyond the noise threshold, as far in a fall as in
a rise (1/(1 + t) below, 1 + t above): the larger of a fixed floor (what two reports of one tree
made back to back differ by on this kind of machine) and the two reports' resolutions (their
controls' intervals). Below the threshold a difference, however sure, is within the noise;
where the runs are too few for the test to reach its level, the comparison cannot tell. Counter
clocks are set side by side only where both reports come from one machine at one counter
frequency; elsewhere ratios and core cycles compare, counter clocks do not.

Identical code cannot differ. Each report records a hash of the code of every row and line, and
where a figure's code (a row's and its floor's, for a ratio) hashed the same in both reports,
and both stepped through the same placements, no change is called for it: a difference the test
finds there is the host's or the placement's, and is said as such."""

import dataclasses
import math
import statistics
from dataclasses import dataclass, field

from report import manifest as manifests
from report.stats import CONFIDENCE, holm, rank_test, shift_interval, smallest_p
from report.summary import ESTIMATOR, summarize

LEVEL = 0.05
# What two reports of one tree, made back to back on this kind of machine, differed by at most
# in the figures whose own intervals were narrower: ratios to the floor, and core cycles per
# transfer, which the machine's state moves more (up to 7.6 % for a line in six reports here).
# An estimator of a run's value is judged by them too (report/estimators.py): reports of one tree
# further apart than this are where a change would be called that is not there.
RATIO_NOISE = 0.03
CORE_NOISE = 0.08
# Counter frequencies this close are one frequency.
SAME_FREQUENCY = 0.005

# What a figure's comparison can say; the verdict's text begins with it.
CHANGED = "CHANGED"
SAME = "same within"
WITHIN_NOISE = "within the noise"
NO_CHANGE = "no change found"
CANNOT_TELL = "cannot tell"
SAME_CODE = "same code"
# What the code hashes say of a figure.
IDENTICAL = "same"  # identical code, and both reports at the same placements: it settles
UNPLACED = "same, placements differ"
DIFFERENT = "changed"
UNKNOWN = "unknown"  # a report without a hash of it
# What the last line names of what was not compared, the rest being listed above it.
SHOWN = 5


@dataclass
class Decision:
    configuration: str
    what: str  # "ratio" or "core"
    name: str  # row or line id
    label: str
    old: float | None  # the median over the runs
    new: float | None
    old_runs: list  # each run's value, what the test decides on
    new_runs: list
    threshold: float
    shift: float | None = None  # new / old
    interval: tuple | None = None  # of new / old, at CONFIDENCE
    p: float | None = None
    level: float | None = None  # what p was held to
    kind: str = CANNOT_TELL
    verdict: str = CANNOT_TELL
    code: str = UNKNOWN  # what the code hashes say of it: IDENTICAL, UNPLACED, DIFFERENT or UNKNOWN

    def settle(self, kind, why=""):
        self.kind = kind
        self.verdict = f"{kind}{why}"


def beyond(shift, threshold):
    """Whether NEW/OLD lies beyond the threshold, in the log so that a fall to 1/(1 + t) counts
    as much as a rise to 1 + t."""
    return abs(math.log(shift)) > math.log1p(threshold)


def inside(interval, threshold):
    """Whether the whole interval of NEW/OLD lies within the threshold either way."""
    return interval is not None and not beyond(interval[0], threshold) and not beyond(interval[1], threshold)


def estimated_shift(old_runs, new_runs):
    """NEW/OLD as the rank test sees it (the Hodges-Lehmann estimate): the median of the ratios
    of every NEW run's value to every OLD run's. Where a figure takes two values from one run to
    the next (two placements in memory), the ratio of the two medians jumps between them; this
    does not."""
    return math.exp(statistics.median(math.log(b / a) for a in old_runs for b in new_runs))


def decide(decisions, level=LEVEL):
    """Settles every figure's verdict, the test's level shared among all the figures it runs on
    (Holm's rule)."""
    tested = []
    for d in decisions:
        if len(d.old_runs) > 1 and len(d.new_runs) > 1:
            tested.append(d)
        else:
            d.settle(CANNOT_TELL, f" (too few runs: {len(d.old_runs)} and {len(d.new_runs)})")
    for d in tested:
        d.shift = estimated_shift(d.old_runs, d.new_runs)
        d.interval = shift_interval(d.old_runs, d.new_runs)
        d.p = rank_test(d.old_runs, d.new_runs)
    rejected, levels = holm([d.p for d in tested], level)
    for d, apart, held in zip(tested, rejected, levels):
        d.level = held
        if apart and beyond(d.shift, d.threshold) and d.code == IDENTICAL:
            d.settle(SAME_CODE, f": identical in both; the {'rise' if d.shift > 1 else 'fall'} is "
                                "the host's or the placement's, not the program's")
        elif apart and beyond(d.shift, d.threshold):
            d.settle(CHANGED, f": {'higher' if d.shift > 1 else 'lower'}")
        elif inside(d.interval, d.threshold):
            d.settle(SAME, f" ±{d.threshold:.1%}")
        elif apart:
            d.settle(WITHIN_NOISE, " (a difference, smaller than the threshold)")
        elif smallest_p(len(d.old_runs), len(d.new_runs)) >= held:
            needed = next(n for n in range(2, 1000) if smallest_p(n, n) < held)
            d.settle(CANNOT_TELL, f" (too few runs: {len(d.old_runs)} and {len(d.new_runs)}; the "
                                  f"test needs {needed} and {needed} to reach p < {held:.2g})")
        else:
            d.settle(NO_CHANGE)
    return decisions


def machine(report, summary):
    context = report.get("context", {})
    hz = [c.hz for c in summary.configurations.values() if c.hz]
    return {"processor": context.get("processor", "unknown"),
            "cores": context.get("cores", "unknown"),
            "counter frequency": statistics.median(hz) if hz else None,
            "Wine": context.get("wine", "unknown"),
            "compilers": context.get("compilers", {}),
            "commit": context.get("commit", "unknown"),
            "clean": context.get("clean", "unknown"),
            "date": context.get("date", "unknown"),
            "neighbour": neighbour_text(context.get("neighbour")),
            "main phase": "n/a" if summary.main_share is None else f"{summary.main_share:.0%} of the rounds",
            "host state": ("not probed" if summary.shared_share is None
                           else f"core shared in {summary.shared_share:.0%} of the rounds"),
            "estimator": summary.estimator.name,
            "placements": context.get("placements")}


def neighbour_text(record):
    """A report's neighbour in a few words: none, or its settings and what it did."""
    if not record:
        return "none"
    low, high = record["stretch_ms"]
    text = f"busy {record['busy']:.0%} in {low:g}-{high:g} ms stretches, {record['work']}"
    done = record.get("done")
    if done and done["seconds"]:
        text += f" (was busy {done['busy_seconds'] / done['seconds']:.0%} of {done['seconds']:.0f} s)"
    return text


def same_machine(old, new):
    """Whether counter clocks of the two compare, and if not, why."""
    if old["processor"] != new["processor"] or old["cores"] != new["cores"]:
        return False, "different machines"
    if not old["counter frequency"] or not new["counter frequency"]:
        return False, "a counter frequency is unknown"
    if abs(new["counter frequency"] / old["counter frequency"] - 1) > SAME_FREQUENCY:
        return False, "different counter frequencies"
    return True, "one machine at one counter frequency"


@dataclass
class Comparison:
    old: dict  # machine context
    new: dict
    counters_compare: bool
    why: str
    decisions: list
    values: list  # (configuration, row, old meaning, new meaning, changed)
    counters: list  # (configuration, row, old clocks, new clocks) where counters compare
    only_old: list
    only_new: list
    level: float
    phases: tuple  # the two reports' main phases, whose figures are compared
    empty: list = field(default_factory=list)  # in both, without values in one or both
    placed: bool = False  # both stepped through the same placements
    labels: dict = field(default_factory=dict)  # (configuration, row) -> its label


def code_of(before, after, lines, placed):
    """Whether every line's code hashed the same in both configurations, and whether that
    settles the figure (both reports stepped through the same placements)."""
    found = [(before.code.get(line), after.code.get(line)) for line in lines]
    if any(a is None or b is None for a, b in found):
        return UNKNOWN
    if any(a != b for a, b in found):
        return DIFFERENT
    return IDENTICAL if placed else UNPLACED


def compare(old_report, new_report, ratio_noise=RATIO_NOISE, core_noise=CORE_NOISE, level=LEVEL,
            by_code=True):
    """Every figure of the two reports decided; by_code False leaves the code's hashes aside,
    so that the test alone decides (how often it errs is measured so: report/rates.py)."""
    old, new = summarize(old_report), summarize(new_report)
    old_machine, new_machine = machine(old_report, old), machine(new_report, new)
    counters_compare, why = same_machine(old_machine, new_machine)
    placed = old_machine["placements"] is not None and old_machine["placements"] == new_machine["placements"]
    if not by_code:
        old.configurations = {name: dataclasses.replace(c, code={}) for name, c in old.configurations.items()}
    decisions, values, counters = [], [], []
    empty, row_labels = [], {}
    for name, before in old.configurations.items():
        after = new.configurations.get(name)
        if after is None:
            continue
        if before.timed != after.timed:
            which = "OLD" if before.timed else "NEW"
            empty.append(f"{name}: its figures (timed in {which} alone, values only in the other)")
        # Each report by its own rows: an older one keeps those it had.
        labels = {row["id"]: row["label"] for m in (after.manifest, before.manifest) for row in m["rows"]}
        row_labels.update(((name, row), label) for row, label in labels.items())
        for row in manifests.union([before.manifest, after.manifest]):
            a, b = before.program.get(row), after.program.get(row)
            if bool(a) != bool(b):
                empty.append(f"{name} main program's {labels[row]!r}: no run of it in "
                             f"{'NEW' if a else 'OLD'}")
            if a and b:
                old_text = a.failure or manifests.meaning(a.values[0], before.manifest)
                new_text = b.failure or manifests.meaning(b.values[0], after.manifest)
                values.append((name, row, old_text, new_text, old_text != new_text))
                if counters_compare and a.median is not None and b.median is not None:
                    counters.append((name, row, a.median, b.median))
        if not (before.timed and after.timed):
            continue
        resolution = max(before.resolution or 0, after.resolution or 0)
        for series, pair in before.pairs.items():
            other = after.pairs.get(series)
            if other is None or series == manifests.control(before.manifest):
                continue
            decisions.append(Decision(name, "ratio", series, labels.get(series, series),
                                      _median(pair.ratio), _median(other.ratio), pair.runs,
                                      other.runs, max(ratio_noise, resolution),
                                      code=code_of(before, after, pair.a + pair.b, placed)))
        for line, figure in before.lines.items():
            other = after.lines.get(line)
            if other is None:
                continue
            decisions.append(Decision(name, "core", line, before.labels.get(line, line),
                                      figure.core.median, other.core.median, figure.core_runs,
                                      other.core_runs, max(core_noise, resolution),
                                      code=code_of(before, after, [line], placed)))
    decide(decisions, level)
    for d in decisions:
        lacking = [side for side, runs in (("OLD", d.old_runs), ("NEW", d.new_runs)) if not runs]
        if lacking:
            empty.append(f"{d.configuration} {d.what} of {d.label!r}: no run values in "
                         + (lacking[0] if len(lacking) == 1 else "either report"))
    return Comparison(old_machine, new_machine, counters_compare, why, decisions, values, counters,
                      _only(old, new), _only(new, old), level, (old.main_phase, new.main_phase),
                      empty, placed, row_labels)


def missing(comparison):
    """What was in one report and not compared with the other, each in a few words: a
    configuration, row or line only in one, or one without values in either."""
    return ([f"only in OLD: {text}" for text in comparison.only_old]
            + [f"only in NEW: {text}" for text in comparison.only_new] + comparison.empty)


def _median(interval):
    return None if interval is None else interval.median


def _only(this, other):
    lines = []
    for name, config in this.configurations.items():
        found = other.configurations.get(name)
        if found is None:
            lines.append(f"{name} (the whole configuration)")
            continue
        if found.timed != config.timed:
            continue  # said once, as a configuration timed in one report alone
        if (config.pairs or config.lines) and not (found.pairs or found.lines):
            lines.append(f"{name} every row and line (no rounds in the other)")
            continue
        lines += [f"{name} series {s!r}" for s in config.pairs if s not in found.pairs]
        lines += [f"{name} line {line!r}" for line in config.lines if line not in found.lines]
    return lines


def _number(value):
    if value is None:
        return "n/a"
    return f"{value:.3f}" if abs(value) < 10 else f"{value:.1f}"


def _columns(header, rows):
    widths = [max(len(line[i]) for line in [header] + rows) for i in range(len(header))]
    return ["  ".join(text.ljust(w) for text, w in zip(line, widths)).rstrip()
            for line in [header] + rows]


def render(comparison, old_name, new_name):
    c = comparison
    lines = [f"OLD: {old_name}", f"NEW: {new_name}", ""]
    keys = ("date", "commit", "clean", "processor", "cores", "counter frequency", "Wine", "neighbour",
            "main phase", "host state", "estimator")
    context = [[key, str(c.old[key]), str(c.new[key])] for key in keys]
    for name in sorted(set(c.old["compilers"]) | set(c.new["compilers"])):
        context.append([f"compiler {name}", str(c.old["compilers"].get(name, "absent")),
                        str(c.new["compilers"].get(name, "absent"))])
    lines += _columns(["context", "OLD", "NEW"], context)
    if c.counters_compare:
        lines += ["", f"Both from {c.why}: counter clocks compare as well."]
    else:
        lines += ["", f"The two come from {c.why}: counter clocks do not compare; only the ratios "
                      "to the floors, core cycles and nanoseconds do."]
    if c.placed:
        lines += ["", "Both reports stepped through the same placements: a figure whose code is "
                      "identical in both (\"same code\" below) is never called changed."]
    else:
        lines += ["", "The reports did not step through the same placements (or one predates them): "
                      "identical code does not settle a figure, the test alone does."]
    if c.phases[0] == c.phases[1]:
        made = {"main": "that phase's rounds.", "all": "every phase's rounds.",
                "alone": "the rounds the core was the program's alone, whatever their phase (every "
                         "round, in a report without the forwarding probes)."}
        lines += ["", f"Both reports' main phase: {c.phases[0]}; the figures are made of "
                      + made[ESTIMATOR.phases]]
    else:
        lines += ["", f"The reports' main phases differ (OLD: {c.phases[0]}; NEW: {c.phases[1]}): "
                      "a neighbour on the ports changes ratios and core cycles, so a change below "
                      "may be the machine's rather than the program's."]
    lines += ["", "Decided on one value per run of each report: an exact two-sided "
                  "Wilcoxon-Mann-Whitney test of the two reports' run values, with the chance of "
                  f"any false call held to {c.level:g} over the {len(c.decisions)} figures (Holm's "
                  "rule: each p against the level in its column), and a change only where NEW/OLD "
                  "also lies beyond the threshold, a rise above 1 + t or a fall below 1/(1 + t): "
                  f"the larger of what back-to-back reports of one tree differ by (ratios "
                  f"{RATIO_NOISE:.0%}, core cycles {CORE_NOISE:.0%}) and the two reports' "
                  f"resolutions. \"same within ±t\" where the whole {CONFIDENCE:.0%} interval of "
                  "NEW/OLD that goes with the test lies within the threshold.", ""]
    rows = [[d.configuration, d.what, d.label, _number(d.old), _number(d.new),
             f"{len(d.old_runs)}/{len(d.new_runs)}",
             "" if d.shift is None else f"{d.shift:.3f}",
             "" if d.interval is None else f"[{d.interval[0]:.3f}, {d.interval[1]:.3f}]",
             "" if d.p is None else f"{d.p:.2g}", "" if d.level is None else f"{d.level:.2g}",
             f"±{d.threshold:.1%}", d.code,
             d.verdict]
            for d in c.decisions]
    lines += _columns(["configuration", "figure", "row or line", "OLD", "NEW", "runs", "NEW/OLD",
                       f"{CONFIDENCE:.0%} interval", "p", "level", "threshold", "code", "verdict"], rows)
    if c.values:
        lines += ["", "Values of the main program:"]
        lines += _columns(["configuration", "row", "OLD", "NEW", "verdict"],
                          [[conf, c.labels[conf, row], o, n, "CHANGED" if changed else "unchanged"]
                           for conf, row, o, n, changed in c.values])
    if c.counters:
        lines += ["", "The main program's own medians, counter clocks per transfer (not decided: "
                      "they move with the machine's phases):"]
        lines += _columns(["configuration", "row", "OLD", "NEW", "NEW/OLD"],
                          [[conf, c.labels[conf, row], _number(o), _number(n), f"{n / o:.3f}"]
                           for conf, row, o, n in c.counters])
    lost = missing(c)
    if lost:
        lines += [""] + lost
    changed = sum(d.kind == CHANGED for d in c.decisions) + sum(changed for *_, changed in c.values)
    same = sum(d.kind == SAME for d in c.decisions)
    verdict = f"{changed} change(s) found" if changed else "No change found"
    if lost:
        # Never "no change" alone: what was not compared may be what changed.
        named = "; ".join(lost[:SHOWN]) + (f"; and {len(lost) - SHOWN} more above" if len(lost) > SHOWN else "")
        verdict = (f"MISSING, not compared: {named}. In what both have: "
                   + (f"{changed} change(s) found" if changed else "nothing changed"))
    held = sum(d.kind == SAME_CODE for d in c.decisions)
    lines += ["", f"{verdict}. Decided: {decided(c)} of {len(c.decisions)} figures ({same} same "
                  "within their threshold"
                  + (f"; {held} apart with the same code, not called changed" if held else "") + ")."]
    return "\n".join(lines) + "\n"


def decided(comparison):
    """The figures with a verdict either way: changed, or the same within the threshold."""
    return sum(d.kind in (CHANGED, SAME) for d in comparison.decisions)
