"""How often `compare` calls a change that is not there, and how often it finds one that is,
measured on real runs rather than assumed from the test's level.

The runs of the reference program in two reports of one tree (made at different times, so that
the machine's moods are among them) are dealt at random into two halves, each half made a
report of its own, and the halves compared: any figure called changed is a false alarm. Then one
row of one half, chosen at random, is made slower by a known factor in every round, the row's
own executions only, as a change of that row alone would make it, and the halves compared again:
the split counts as caught where a figure of that row (its ratio to its floor, its core cycles)
is called changed and no figure of any other row or line is.

The halves are compared with the code's hashes left aside: what is measured is the test, which
decides every figure whose code changed; a figure whose code is identical in two reports is never
called changed at all (report/compare.py)."""

import copy
import hashlib
import random
from collections import Counter
from dataclasses import dataclass, field

from report import compare as comparing
from report import manifest as manifests
from report.stats import CONFIDENCE, share_interval


def slowed(report, configuration, series, factor):
    """A copy of the report with one series' row made slower by factor in every round, and its
    code, where the report has a hash of it, changed as such a change would change it."""
    copied = copy.deepcopy(report)
    for record in copied["configurations"][configuration]["rounds"]:
        code = record.get("code")
        if code and series in code:
            code[series] = hashlib.sha256(f"{code[series]} slowed".encode()).hexdigest()
        index = next(i for i, s in enumerate(record["series"]) if s["id"] == series)
        a = len(record["series"][index]["a"])
        for r in record["rounds"]:
            if r[0] == index:
                ticks = r[2:]
                for place in list(range(a)) + list(range(len(ticks) - a, len(ticks))):
                    ticks[place] = round(ticks[place] * factor)
                r[2:] = ticks
    return copied


def pooled(reports):
    """Per configuration that every report has, alike timed: (timed, every main program run,
    every run of the reference program, the first report's manifest of it)."""
    names = [n for n in reports[0]["configurations"]
             if all(n in r["configurations"] for r in reports)
             and len({r["configurations"][n]["timed"] for r in reports}) == 1]
    return {n: (reports[0]["configurations"][n]["timed"],
                [p for r in reports for p in r["configurations"][n]["programs"]],
                [x for r in reports for x in r["configurations"][n]["rounds"]],
                reports[0]["configurations"][n]["manifest"])
            for n in names}


def halves(template, runs, generator):
    """Two reports, each with half of every configuration's runs, dealt at random."""
    made = []
    for side in (0, 1):
        report = {key: value for key, value in template.items() if key != "configurations"}
        report["context"] = dict(template["context"])
        # The schedule is the whole run's: a half has other runs.
        report["context"].pop("schedule", None)
        report["configurations"] = {}
        made.append(report)
    for name, (timed, programs, rounds, manifest) in runs.items():
        for kind, items in (("programs", programs), ("rounds", rounds)):
            dealt = generator.sample(items, len(items))
            cut = len(dealt) // 2
            for report, part in zip(made, (dealt[:cut], dealt[cut:])):
                report["configurations"].setdefault(name, {"timed": timed, "manifest": manifest})[kind] = part
    for report in made:
        timed = [c for c in report["configurations"].values() if c["timed"]]
        if timed:
            report["context"]["passes"] = min(len(c["rounds"]) for c in timed)
            report["context"]["runs"] = min(len(c["programs"]) for c in timed)
    return made


def changed(comparison):
    """The figures and values called changed: (configuration, what, row or line)."""
    found = [(d.configuration, d.what, d.name) for d in comparison.decisions
             if d.kind == comparing.CHANGED]
    return found + [(c, "value", row) for c, row, _, _, flag in comparison.values if flag]


@dataclass
class Rates:
    splits: int = 0
    sizes: dict = field(default_factory=dict)  # configuration -> (runs in one half, in the other)
    false_alarms: int = 0
    alarms: Counter = field(default_factory=Counter)  # figure -> splits that called it changed
    undecided: int = 0  # splits in which some figure could not be decided
    caught: int = 0
    tried: Counter = field(default_factory=Counter)  # (configuration, row) -> splits
    found: Counter = field(default_factory=Counter)  # (configuration, row) -> splits caught
    by_figure: Counter = field(default_factory=Counter)  # the row's figures called, in caught splits
    missed: Counter = field(default_factory=Counter)  # why a split was not caught
    labels: dict = field(default_factory=dict)  # configuration -> {row: its label}


def measure(reports, splits, seed, factor, progress=None):
    generator = random.Random(seed)
    runs = pooled(reports)
    rows = [(name, row) for name, (timed, _, rounds, manifest) in runs.items() if timed
            for row in manifests.row_ids(manifest)
            if any(s["id"] == row and s["b"] for r in rounds for s in r["series"])]
    if not rows:
        raise ValueError("the reports share no timed configuration with a row against its floor")
    rates = Rates(labels={name: {row["id"]: row["label"] for row in manifest["rows"]}
                          for name, (_, _, _, manifest) in runs.items()})
    for split in range(splits):
        old, new = halves(reports[0], runs, generator)
        rates.sizes = {n: (len(old["configurations"][n]["rounds"]), len(new["configurations"][n]["rounds"]))
                       for n, (timed, _, _, _) in runs.items() if timed}
        comparison = comparing.compare(old, new, by_code=False)
        called = changed(comparison)
        rates.splits += 1
        rates.false_alarms += bool(called)
        rates.alarms.update(called)
        rates.undecided += any(d.kind == comparing.CANNOT_TELL for d in comparison.decisions)

        configuration, row = generator.choice(rows)
        rates.tried[configuration, row] += 1
        called = changed(comparing.compare(old, slowed(new, configuration, row, factor), by_code=False))
        own = {what for n, what, name in called if (n, name) == (configuration, row)}
        others = [c for c in called if (c[0], c[2]) != (configuration, row)]
        if own and not others:
            rates.caught += 1
            rates.found[configuration, row] += 1
            rates.by_figure[" and ".join(sorted(own))] += 1
        else:
            rates.missed["something else called changed" if others else "the row not called changed"] += 1
        if progress and (split + 1) % 20 == 0:
            print(f"{split + 1} of {splits} splits", file=progress, flush=True)
    return rates


def _share(k, n):
    low, high = share_interval(k, n)
    return f"{k} of {n} ({k / n:.1%}; {CONFIDENCE:.0%} interval {low:.1%} to {high:.1%})"


def _label(rates, configuration, name):
    """A row's label; a line is named by its id."""
    return rates.labels.get(configuration, {}).get(name, name)


def render(rates, factor):
    sizes = ", ".join(f"{n} {a} and {b}" for n, (a, b) in rates.sizes.items())
    lines = [f"runs per half: {sizes}", "",
             f"false alarms: {_share(rates.false_alarms, rates.splits)} splits called some figure "
             "CHANGED"]
    lines += [f"  in {count}: {n} {what} {_label(rates, n, name)}"
              for (n, what, name), count in rates.alarms.most_common()]
    if rates.undecided:
        lines.append(f"  ({rates.undecided} splits left some figure undecided)")
    lines += ["", f"power: {_share(rates.caught, rates.splits)} splits flagged the row made "
                  f"{abs(factor - 1):.0%} {'slower' if factor > 1 else 'faster'} in one half, and "
                  "nothing else"]
    lines += [f"  {n} {_label(rates, n, row)} {rates.found[n, row]} of {tried}"
              for (n, row), tried in sorted(rates.tried.items())]
    lines += [f"  missed: {why}: {count}" for why, count in rates.missed.most_common()]
    lines += [f"  caught by its {figures}: {count}" for figures, count in rates.by_figure.most_common()]
    return "\n".join(lines) + "\n"
