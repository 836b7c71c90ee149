"""report.md: what the report can resolve, the host's states and the phases it met, each row
against its floor, the main program's own figures, every reference line and the sweep, as
tables."""

from report import manifest as manifests
from report.compare import neighbour_text
from report.stats import CONFIDENCE, MINIMUM_SAMPLES
from report.summary import (ALONE, CLOCK_BAND, HIT_TOLERANCE, PORTS_FREE, PROBE_TOLERANCE, SHARED,
                            SHARED_FORWARDING, UNDISTURBED, verdict)


def number(value):
    if value is None:
        return "n/a"
    return f"{value:.2f}" if abs(value) < 10 else f"{value:.1f}"


def interval(found, digits=None):
    """'median [low, high]', or the median alone where there is no interval."""
    if found is None:
        return "n/a"
    show = (lambda v: f"{v:.{digits}f}") if digits is not None else number
    if found.low is None:
        return f"{show(found.median)} (too few runs for an interval)"
    return f"{show(found.median)} [{show(found.low)}, {show(found.high)}]"


def percent(value):
    return "n/a" if value is None else f"±{value:.1%}"


def _table(header, rows, numeric=()):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---:" if i in numeric else "---" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def _context(report, summary):
    context = report.get("context", {})
    clean = context.get("clean")
    tree = {True: "clean tree", False: "uncommitted changes"}.get(clean, "tree state unknown")
    compilers = context.get("compilers", {})
    hz = [c.hz for c in summary.configurations.values() if c.hz]
    lines = [
        f"- date: {context.get('date', 'unknown')}",
        f"- machine: {context.get('processor', 'unknown')}, {context.get('cores', 'unknown')} cores",
        "- counter frequency: " + (f"{hz[0] / 1e6:.1f} MHz" if hz else "not measured (no ns figures)"),
        f"- Wine: {context.get('wine', 'unknown')}",
        "- compilers: " + ("; ".join(f"{c}: {v}" for c, v in compilers.items()) or "unknown"),
        f"- commit: {context.get('commit', 'unknown')} ({tree})",
        f"- runs: {context.get('passes', 'unknown')} of each timed configuration's reference "
        f"program, each a process of its own, sharing {context.get('round_seconds', 'unknown')} s "
        f"of rounds (one execution of a series' longest part: "
        f"{context.get('round_target_ms', 'unknown')} ms); {context.get('runs', 'unknown')} of its "
        "main program",
        "- 32-bit configurations: " + ("timed like the x86-64 ones" if context.get("x86_timed")
                                       else "values only") + f": {context.get('x86_why', 'unknown')}",
        "- neighbour: " + (neighbour_text(context["neighbour"]) + " (`scripts/report run --neighbour`)"
                           if context.get("neighbour") else "none started by the report"),
        f"- each run's value: the {summary.estimator.name}",
    ]
    if "lines" in context:
        lines.append("- lines: " + ("every line of the reference programs, the investigations too"
                                    if context["lines"] == "all" else
                                    "the rows, their floors, the control and what a user would "
                                    "take instead (`LINES=all` adds the investigations)"))
    if context.get("placements"):
        cells = "; ".join(f"{k}: pad {p['pad']}, stack {p['stack']}, input {p['data']}"
                          for k, p in enumerate(context["placements"]))
        lines.append(f"- placements, run k of a configuration at the (k - 1) mod "
                     f"{len(context['placements'])}-th, bytes: {cells}")
    return lines + _schedule(context.get("schedule"), summary)


def _schedule(schedule, summary):
    """How long the rounds went on, and the figures whose interval stayed wider than the goal."""
    if not schedule:
        return []
    passes = ", ".join(f"{name} {count}" for name, count in schedule["passes"].items())
    lines = [f"- rounds: {schedule['seconds']:.0f} s from the first program to the last; runs of the "
             f"reference program: {passes}; stopped: {schedule['stopped']}"]
    if schedule["goal"] is None:
        return lines
    short = [f"{s['configuration']} {s['figure']} "
             + ("(no interval)" if s["half_width"] is None else f"±{s['half_width']:.1%}")
             for s in schedule["short"]]
    lines.append(f"- figures whose interval stayed wider than the goal of ±{schedule['goal']:.1%}: "
                 + ("; ".join(short) if short else "none"))
    return lines


def _resolution(summary):
    out = ["## What this report can resolve", "",
           "The control is a floor (`indirect call:`) paired against a copy of itself, the same "
           "code and data at another place in the program, in the same schedule as the rows: its "
           "ratio is 1 but for what the schedule, the placement and the process cannot resolve, so "
           f"its {CONFIDENCE:.0%} interval over the runs ({_headline(summary)}), which step through the "
           "report's placements, is the smallest difference this report can claim. No ratio "
           "below is called different from its floor by less. Between placements: how far apart "
           "the placements' medians put the control's ratio.", ""]
    rows = []
    for c in summary.configurations.values():
        if not c.timed:
            continue
        control = c.pairs.get(manifests.control(c.manifest))
        rows.append([c.name, interval(control.ratio if control else None, 3), percent(c.resolution),
                     spread(control.placement_spread if control else None)])
    out += _table(["configuration", f"control ratio [{CONFIDENCE:.0%}]", "resolution", "between placements"],
                  rows, numeric=(2, 3))
    if summary.main_share is not None:
        out += ["", f"{summary.main_share:.0%} of all rounds, those left out included, were taken "
                    "in the main phase."]
        if summary.disturbed:
            out += ["", "**The machine was disturbed for much of this report** (less than "
                        f"{UNDISTURBED:.0%} of the rounds in the main phase)."]
    return out


def spread(value):
    return "n/a" if value is None else f"{value:.1%}"


def _chains(report):
    """The long and the short forwarding chain's links, as the report's reference programs were
    built: each length they used, joined by "or"."""
    records = [r for c in report["configurations"].values() for r in c["rounds"] if "forward_links" in r]
    return tuple(" or ".join(str(n) for n in sorted({r[key] for r in records}))
                 for key in ("forward_links", "short_links"))


def _states(report, summary):
    """The host's two states: which share of the rounds and which runs each took, and the rows'
    figures in each."""
    out = ["", "## The host's states", ""]
    if not summary.probed:
        return out + ["This report's reference programs had no forwarding probes, so its rounds "
                      "are not told apart by the host's state: its figures are of every round."]
    long, short = _chains(report)
    out += [f"Between every two rounds a chain of {long} stores and loads through one slot is timed "
            f"against one of {short}. While the core is the program's alone both take about a cycle "
            "a link (the processor hands each stored value straight to its load); while the host "
            "runs something on the core's other hardware thread, the core's shared structures are "
            "split, the long chain no longer fits and takes several cycles a link, the short one "
            f"still does. A round whose two probes both found the long chain more than "
            f"{SHARED_FORWARDING:g} times the short one's cost a link is labelled **{SHARED}**, one "
            f"where both found it within that **{ALONE}**, one where they disagree neither (the "
            "state changed in its middle). Every row slows in the shared state, its ratio to its "
            "floor too, and the share of that state moves from report to report: the headline "
            f"figures are those of the rounds labelled {ALONE}, the shared state's beside them."]
    if summary.shared_share is not None:
        out += ["", f"{summary.shared_share:.0%} of the rounds whose state the probes told were "
                    f"{SHARED}."]
    out += [""]
    rows = []
    for c in summary.configurations.values():
        if not c.timed:
            continue
        mostly = [f"{run}" for run, _, count, shared in c.run_states if count and shared / count > 0.5]
        rows.append([c.name, str(c.rounds), _share(c.states.get(ALONE, 0), c.rounds),
                     _share(c.states.get(SHARED, 0), c.rounds), _share(c.states.get(None, 0), c.rounds),
                     ", ".join(mostly) or "none"])
    out += _table(["configuration", "rounds", ALONE, SHARED, "changed in the round",
                   f"runs mostly {SHARED}"], rows, numeric=(1, 2, 3, 4))
    for c in summary.configurations.values():
        if not c.timed:
            continue
        rows = []
        for row in manifests.row_ids(c.manifest) + [line for line in manifests.alternatives(c.manifest)
                                                    if line in c.lines]:
            pair, line = c.pairs.get(row), c.lines.get(row)
            if pair is None and line is None:
                continue
            label = f"`{_row_labels(c).get(row, c.labels.get(row, row))}`"
            ratios = [interval(pair.by_state.get(state), 3) if pair else "" for state in (ALONE, SHARED)]
            cores = [interval(line.by_state.get(state)) if line else "n/a" for state in (ALONE, SHARED)]
            rows.append([label] + ratios + cores)
        out += ["", f"### {c.name}, by state", ""]
        out += _table(["row", f"ratio, {ALONE}", f"ratio, {SHARED}", f"core cycles, {ALONE}",
                       f"core cycles, {SHARED}"], rows, numeric=(1, 2, 3, 4))
    return out


def _row_labels(config):
    return {row["id"]: row["label"] for row in config.manifest["rows"]}


def _share(part, whole):
    return f"{part} ({part / whole:.0%})" if whole else str(part)


def _headline(summary):
    """Which rounds the headline figures are made of."""
    if summary.estimator.phases == "alone" and summary.probed:
        return f"of the rounds labelled {ALONE}"
    return "in the main phase" if summary.estimator.phases == "main" else "of every phase"


def _left_out(summary):
    disturbed = (f"A round whose two probes disagree by more than {PROBE_TOLERANCE:.0%} (on the core clock or "
                 "on the additions per cycle) changed phase in the middle; a round hit in its middle is one "
                 "in which an execution and its mirror (the same line again on the way back) differ "
                 f"by more than {HIT_TOLERANCE:.0%}. ")
    if summary.estimator.drops:
        disturbed += ("Both are in no figure; a round of another phase than the main one is only in "
                      "the other phases' figures. ")
    else:
        disturbed += ("Both are counted and kept: a run's value is a low quantile of its rounds' "
                      "costs, which a delayed round lies above by itself (a round with an unreadable "
                      "probe, which has no core clock, is left out). ")
    out = ["", "## What was left out", "",
           "Nothing is dropped without a count. " + disturbed + "A run with fewer than "
           f"{MINIMUM_SAMPLES} rounds of a figure {_headline(summary)} gives that figure no value "
           "of its own: so few would not stand for the run.", ""]
    rows = []
    for c in summary.configurations.values():
        if not c.timed:
            continue
        short = []
        for name, found in [(f"`{_row_labels(c).get(s, s)}` ratio", p) for s, p in c.pairs.items()] + \
                           [(f"`{c.labels.get(line, line)}`", f) for line, f in c.lines.items()]:
            if found.short_runs:
                short.append(f"{name}: " + ", ".join(
                    f"run {run} ({count} round{'' if count == 1 else 's'})" for run, count in found.short_runs))
            if found.all_phases:
                short.append(f"{name}: no round {_headline(summary)}, so its figure is of every round")
        rows.append([c.name, str(c.rounds), _share(c.excluded, c.rounds), _share(c.hit, c.rounds),
                     _share(c.elsewhere, c.rounds), str(c.runs), "; ".join(short) or "none"])
    out += _table(["configuration", "rounds", "probes disagreed", "hit in the round",
                   "not in the headline (another state or phase)", "runs",
                   "runs short of rounds, by figure"], rows, numeric=(1, 2, 3, 4, 5))
    return out


def left_out_line(summary):
    """What was left out, in one line for the end of a run."""
    rounds = sum(c.rounds for c in summary.configurations.values())
    excluded = sum(c.excluded for c in summary.configurations.values())
    hit = sum(c.hit for c in summary.configurations.values())
    elsewhere = sum(c.elsewhere for c in summary.configurations.values())
    short = sum(len(f.short_runs) for c in summary.configurations.values()
                for f in list(c.pairs.values()) + list(c.lines.values()))
    disturbed = f"{excluded} of {rounds} rounds whose probes disagreed, {hit} more hit in the round"
    if not summary.estimator.drops:
        other = f"{elsewhere} rounds of the other state from the headline figures, " if elsewhere else ""
        return (f"kept, as a low quantile sees through them: {disturbed}; left out: {other}{short} "
                "runs from a figure (too few rounds)")
    return (f"left out: {disturbed}, {elsewhere} more from the headline figures (another state or "
            f"phase), {short} runs from a figure (too few rounds)")


def _phases(summary):
    out = ["", "## Phases of the machine", "",
           f"Every round is labelled by its probes: its core clock, in {CLOCK_BAND:.0%} bands below the "
           f"fullest the report saw ({number(summary.reference_rate)} core cycles per counter clock), "
           "and whether the spread probe's independent additions per cycle stayed within "
           f"{PORTS_FREE:.0%} of the report's usual {number(summary.usual_ports)}: a neighbour on the "
           "execution ports moves them either way. A slower clock changes counter clocks but not core "
           "cycles; a neighbour changes both, and the ratios too. "
           + (f"Where the forwarding probes told it, the host's state ends the label. "
              if summary.probed else "")
           + f"The main phase is the one most rounds were taken in: **{summary.main_phase}**. "
           + ("The headline figures below are those of the main phase; the others are given beside "
              "them." if summary.estimator.phases == "main" else
              f"The headline figures below are {_headline(summary)}, whatever their clock and "
              "ports (a low quantile sees through a phase that only delays)."), ""]
    total = sum(p.rounds for p in summary.phases) or 1
    rows = [[p.label, str(p.rounds), f"{p.rounds / total:.0%}", f"{p.seconds:.1f}", str(p.stretches)]
            for p in summary.phases]
    out += _table(["phase", "rounds", "share", "seconds", "stretches"], rows, numeric=(1, 2, 3, 4))
    return out


def _floor_text(pair, config):
    parts = [f"`{config.labels.get(p, p)}`" for p in pair.b]
    return " + ".join(parts)


def _rows(summary):
    out = ["", "## Rows against their floors", "",
           "The row and its floor alternate in rounds of a few milliseconds (row, floor, floor, "
           "row), so that a phase of the machine falls on both alike. Each run's figure is the "
           f"{summary.estimator.name} (for a ratio, of each side's); the headline is the median "
           f"over the runs with the sign test's {CONFIDENCE:.0%} interval over them, "
           f"{_headline(summary)}: the ratio to the floor, and per transfer core cycles, counter "
           "clocks and nanoseconds. Between placements: how far apart the medians of the runs at "
           "each placement put the ratio, over the median (the runs step through the report's "
           "placements, so the interval covers them). The shared state's ratio stands beside "
           "(the host's states, above)."]
    for c in summary.configurations.values():
        if not c.timed:
            continue
        out += ["", f"### {c.name}", ""]
        rows = []
        for row, label in _row_labels(c).items():
            pair = c.pairs.get(row)
            line = c.lines.get(row)
            label = f"`{label}`"
            program = c.program.get(row)
            if pair is None:
                why = program.failure if program and program.failure else "not run"
                if program and program.values and all(x == c.manifest["values"]["not_run"] for x in program.values):
                    why = "not run"
                rows.append([label, why, "", "", "", "", "", "", ""])
                continue
            if summary.probed:
                other = interval(pair.by_state.get(SHARED), 3) if pair.by_state.get(SHARED) else "n/a"
            else:
                other = "; ".join(f"{p}: {interval(i, 3)}" for p, i in pair.by_phase.items()
                                  if p != summary.main_phase)
                if pair.phases_differ:
                    other = "**differs between phases**: " + other
            rows.append([label, interval(pair.ratio, 3), verdict(pair, c.resolution),
                         spread(pair.placement_spread),
                         interval(line.core) if line else "n/a", interval(line.clocks) if line else "n/a",
                         number(line.nanoseconds) if line else "n/a", _floor_text(pair, c), other])
        out += _table(["row", f"ratio to floor [{CONFIDENCE:.0%}]", "says", "between placements",
                       "core cycles", "counter clocks", "ns", "floor",
                       f"ratio, {SHARED}" if summary.probed else "in the other phases"],
                      rows, numeric=(1, 3, 4, 5, 6))
        if c.failures:
            out += [""] + [f"- series `{s}`: `{c.labels.get(line, line)}` returned {what}; the "
                           "series stopped there" for s, line, what in c.failures]
    return out


def _program(summary):
    configs = list(summary.configurations.values())
    out = ["", "## The main program's own figures", "",
           "What `corobench` itself printed over the runs: the median of its best-of-five clocks "
           "per transfer and the fastest and slowest run, in counter clocks, which move with the "
           "machine's phases (no probe runs inside it); for the configurations that give values "
           "only, the value.", ""]
    header = ["row"] + [c.name for c in configs]
    rows = []
    labels = {}
    for c in reversed(configs):
        labels.update(_row_labels(c))
    for row in manifests.union(c.manifest for c in configs):
        line = [f"`{labels[row]}`"]
        for c in configs:
            found = c.program.get(row)
            if found is None:
                line.append("absent")
            elif found.failure:
                line.append(found.failure)
            elif found.median is None:
                line.append(manifests.meaning(c.manifest["values"]["works"], c.manifest))
            else:
                line.append(f"{number(found.median)} ({number(found.low)} to {number(found.high)})")
        rows.append(line)
    out += _table(header, rows)
    return out


def _lines(summary):
    out = ["", "## Reference lines", "",
           f"Measured by `corobench_reference` in the same rounds, {_headline(summary)}; not rows of "
           "the benchmark. Each configuration's own, since a line may measure different things in "
           "different ones (the slice a copy moves, for one)."]
    for c in summary.configurations.values():
        if not c.timed or not c.lines:
            continue
        out += ["", f"### {c.name}", ""]
        rows = []
        alternatives = manifests.alternatives(c.manifest)
        for line, found in c.lines.items():
            if line in _row_labels(c) or line.startswith("sweep-k"):
                continue
            name = f"`{c.labels.get(line, line)}`"
            if line in alternatives:
                what = alternatives[line]
                name += f" (*what a C++ user would use instead*{f': {what}' if what else ''})"
            rows.append([name, interval(found.core), interval(found.clocks), number(found.nanoseconds),
                         "" if found.slice is None else str(found.slice)])
        out += _table(["line", f"core cycles [{CONFIDENCE:.0%}]", f"counter clocks [{CONFIDENCE:.0%}]",
                       "ns", "slice bytes"], rows, numeric=(1, 2, 3, 4))
    return out


def _sweep(summary):
    out = ["", "## Stack-copying sweep", "",
           "`sweep K=...`: the stack-copying coroutine with K more bytes of live stack; a straight "
           "line through (slice bytes, median core cycles per transfer) gives the cost of a "
           "transfer with nothing to copy (intercept) and the cost of a copied byte (slope).", ""]
    sweeps = {c.name: c.sweep for c in summary.configurations.values() if c.sweep}
    if not sweeps:
        return out + ["No configuration timed sweep lines."]
    for name, sweep in sweeps.items():
        out += [f"### {name}", ""]
        out += _table(["K", "slice bytes", "core cycles"],
                      [[str(k), str(size), number(median)] for k, size, median in sweep.points],
                      numeric=(0, 1, 2))
        if sweep.slope is None:
            out += ["", "Too few distinct slices for a line.", ""]
        else:
            out += ["", f"Fit: {sweep.intercept:.2f} core cycles per transfer + {sweep.slope:.4f} "
                        f"per copied byte ({len(sweep.points)} points).", ""]
    return out


def render(report, summary):
    out = ["# corobench report", ""] + _context(report, summary) + [""]
    out += _resolution(summary)
    out += _states(report, summary)
    out += _left_out(summary)
    out += _phases(summary)
    out += _rows(summary)
    out += _program(summary)
    out += _lines(summary)
    out += [""] + _sweep(summary)
    out += _values(summary)
    return "\n".join(out).rstrip("\n") + "\n"


def _values(summary):
    """What the values mean, as the configurations' manifests say: the first's count and not-run
    value, and every failure any of them names."""
    manifest = next(iter(summary.configurations.values())).manifest
    works, not_run = manifest["values"]["works"], manifest["values"]["not_run"]
    out = ["## Values", "",
           f"A row's value is the consumer's sum: {works} when the technique works (a line's: its "
           "count). Any other value is shown by its meaning, never as a time.", ""]
    legend = [[str(works), "ok"], [str(not_run), "not run: the configuration leaves the row out"]]
    legend += [[str(x), text] for x, text in dict(
        failure for c in summary.configurations.values() for failure in manifests.failures(c.manifest)).items()]
    legend.append(["any other", "wrong sum"])
    return out + _table(["value", "meaning"], legend, numeric=(0,))
