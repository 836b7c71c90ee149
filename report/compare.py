"""Comparing two reports, before and after a change or between two machines.

Each row's ratio to its floor and each line's core cycles per transfer, in each report's main
phase, are decided with a two-sided Mann-Whitney U test on the two reports' per-round samples,
at a level shared among all the comparisons made (Bonferroni). A change is called only where
NEW/OLD also lies beyond the noise threshold: the largest of a fixed floor (what two reports of
one tree made back to back differ by on this kind of machine), the two reports' resolutions
(their controls' intervals), and each report's own interval over its runs for that figure. Runs
are processes of their own, and placement in memory moves some figures by a few per cent from
one to the next, which the rounds of one run cannot show: no figure is called different from
another report's by less than either report's interval says it could be. Below the threshold a
difference, however sure, is within the noise; where a report has too few runs for an interval,
the comparison cannot tell. Counter clocks are set side by side only where both reports come
from one machine at one counter frequency; elsewhere ratios and core cycles compare, counter
clocks do not."""

import math
import statistics
from dataclasses import dataclass

from report.bench import CONTROL, ROW_IDS, ROW_LABELS, meaning
from report.stats import median_interval, rank_test
from report.summary import summarize

LEVEL = 0.05
# What two reports of one tree, made back to back on this kind of machine, differed by at most
# in the figures whose own intervals were narrower: ratios to the floor, and core cycles per
# transfer, which the machine's state moves more (up to 7.6 % for a line in six reports here).
RATIO_NOISE = 0.03
CORE_NOISE = 0.08
# Counter frequencies this close are one frequency.
SAME_FREQUENCY = 0.005
# The fewest runs whose medians have a 95 % interval (the sign test's, over six: the extremes).
MINIMUM_RUNS = next(n for n in range(1, 100) if median_interval(range(n)).low is not None)


@dataclass
class Decision:
    configuration: str
    what: str  # "ratio" or "core"
    name: str  # row or line id
    label: str
    old: float | None
    new: float | None
    shift: float | None  # new / old
    p: float | None
    threshold: float
    verdict: str


def _log(samples):
    return [math.log(v) for v in samples if v > 0]


def decide(configuration, what, name, label, old, new, floor, level):
    """One figure's verdict from the two reports' (interval over the runs, per-round samples)."""
    (old_interval, old_rounds), (new_interval, new_rounds) = old, new
    widths = [old_interval.half_width, new_interval.half_width]
    if None in widths:
        return Decision(configuration, what, name, label, old_interval.median, new_interval.median,
                        None, None, floor, f"cannot tell (too few runs: {old_interval.count} and "
                                           f"{new_interval.count}; {MINIMUM_RUNS} needed)")
    threshold = max([floor] + widths)
    before, after = old_interval.median, new_interval.median
    shift = after / before
    p = rank_test(_log(old_rounds), _log(new_rounds))
    if p < level and abs(shift - 1) > threshold:
        verdict = f"CHANGED: {'higher' if shift > 1 else 'lower'}"
    elif p < level:
        verdict = "within the noise (a difference, smaller than the threshold)"
    else:
        verdict = "no change found"
    return Decision(configuration, what, name, label, before, after, shift, p, threshold, verdict)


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
            "date": context.get("date", "unknown")}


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


def compare(old_report, new_report, ratio_noise=RATIO_NOISE, core_noise=CORE_NOISE):
    old, new = summarize(old_report), summarize(new_report)
    old_machine, new_machine = machine(old_report, old), machine(new_report, new)
    counters_compare, why = same_machine(old_machine, new_machine)
    wanted = []  # (configuration, what, name, label, old samples, new samples, threshold)
    values, counters = [], []
    for name, before in old.configurations.items():
        after = new.configurations.get(name)
        if after is None:
            continue
        for row in ROW_IDS:
            a, b = before.program.get(row), after.program.get(row)
            if a and b:
                old_text = a.failure or meaning(a.values[0])
                new_text = b.failure or meaning(b.values[0])
                values.append((name, row, old_text, new_text, old_text != new_text))
                if counters_compare and a.median is not None and b.median is not None:
                    counters.append((name, row, a.median, b.median))
        if not (before.timed and after.timed):
            continue
        resolution = max(before.resolution or 0, after.resolution or 0)
        for series, pair in before.pairs.items():
            other = after.pairs.get(series)
            if other is None or series == CONTROL:
                continue
            wanted.append((name, "ratio", series, ROW_LABELS.get(series, series),
                           (pair.ratio, pair.headline), (other.ratio, other.headline),
                           max(ratio_noise, resolution)))
        for line, figure in before.lines.items():
            other = after.lines.get(line)
            if other is None:
                continue
            wanted.append((name, "core", line, before.labels.get(line, line),
                           (figure.core, figure.headline), (other.core, other.headline),
                           max(core_noise, resolution)))
    level = LEVEL / max(len(wanted), 1)
    decisions = [decide(*w, level) for w in wanted]
    disturbed = [f"{which} ({summary.main_share:.0%} of its rounds in its main phase)"
                 for which, summary in (("OLD", old), ("NEW", new)) if summary.disturbed]
    if disturbed:
        for d in decisions:
            d.verdict = f"cannot tell (a disturbed machine: {' and '.join(disturbed)})"
    return Comparison(old_machine, new_machine, counters_compare, why, decisions, values, counters,
                      _only(old, new), _only(new, old), level, (old.main_phase, new.main_phase))


def _only(this, other):
    lines = []
    for name, config in this.configurations.items():
        found = other.configurations.get(name)
        if found is None:
            lines.append(f"{name} (the whole configuration)")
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
    keys = ("date", "commit", "clean", "processor", "cores", "counter frequency", "Wine")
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
    if c.phases[0] == c.phases[1]:
        lines += ["", f"Both reports' figures are those of their main phase: {c.phases[0]}."]
    else:
        lines += ["", f"The reports' main phases differ (OLD: {c.phases[0]}; NEW: {c.phases[1]}): "
                      "a neighbour on the ports changes ratios and core cycles, so a change below "
                      "may be the machine's rather than the program's."]
    lines += ["", "Decided from the per-round samples of the main phase: two-sided Mann-Whitney U "
                  f"test on their logarithms at p < {c.level:.2g} ({LEVEL:g} shared among "
                  f"{len(c.decisions)} comparisons), and a change only where NEW/OLD also lies "
                  "beyond the noise threshold: the largest of what back-to-back reports of one "
                  f"tree differ by (ratios {RATIO_NOISE:.0%}, core cycles {CORE_NOISE:.0%}), the "
                  "two reports' resolutions and each one's own interval over its runs for that "
                  "figure.", ""]
    rows = [[d.configuration, d.what, d.label, _number(d.old), _number(d.new),
             "" if d.shift is None else f"{d.shift:.3f}",
             "" if d.p is None else f"{d.p:.2g}", f"±{d.threshold:.1%}", d.verdict]
            for d in c.decisions]
    lines += _columns(["configuration", "figure", "row or line", "OLD", "NEW", "NEW/OLD", "p",
                       "threshold", "verdict"], rows)
    if c.values:
        lines += ["", "Values of the main program:"]
        lines += _columns(["configuration", "row", "OLD", "NEW", "verdict"],
                          [[conf, ROW_LABELS[row], o, n, "CHANGED" if changed else "unchanged"]
                           for conf, row, o, n, changed in c.values])
    if c.counters:
        lines += ["", "The main program's own medians, counter clocks per transfer (not decided: "
                      "they move with the machine's phases):"]
        lines += _columns(["configuration", "row", "OLD", "NEW", "NEW/OLD"],
                          [[conf, ROW_LABELS[row], _number(o), _number(n), f"{n / o:.3f}"]
                           for conf, row, o, n in c.counters])
    if c.only_old or c.only_new:
        lines.append("")
    lines += [f"only in OLD: {text}" for text in c.only_old]
    lines += [f"only in NEW: {text}" for text in c.only_new]
    changed = sum(d.verdict.startswith("CHANGED") for d in c.decisions) + \
        sum(changed for *_, changed in c.values)
    undecided = sum(d.verdict.startswith("cannot tell") for d in c.decisions)
    lines += ["", f"{changed} change(s) found." if changed else "No change found."]
    if undecided:
        lines[-1] += f" {undecided} of {len(c.decisions)} figures could not be decided."
    return "\n".join(lines) + "\n"
