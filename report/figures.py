"""The figures report.json gives, made from the summary of its rounds: what a reader takes from a
report without this tool. Each configuration's rows and lines with their intervals, what each
row's ratio says, its control and its main program's rows; and the host's state as the report
saw it. Written for reading, never read back: `render` and `compare` make them again from the
rounds."""

from report import manifest as manifests
from report import schema
from report.summary import verdict

# Significant digits a figure is written with: far finer than any interval.
DIGITS = 6


def _number(value):
    return None if value is None else float(f"{value:.{DIGITS}g}")


def interval(found, scale=1.0):
    """{median, low, high, runs}, each end null where the runs gave no interval; None for no
    figure. scale turns counter clocks into nanoseconds."""
    if found is None:
        return None
    ends = [None if v is None else _number(v * scale) for v in (found.low, found.high)]
    return {"median": _number(found.median * scale), "low": ends[0], "high": ends[1], "runs": found.count}


def _wider(goal, *found):
    """Whether any of the intervals is wider than the goal either side (one without an interval
    is); None without a goal."""
    if goal is None:
        return None
    return any(f is not None and (f.half_width is None or f.half_width > goal) for f in found)


def _figure(config, line_id, goal, label):
    line, pair = config.lines.get(line_id), config.pairs.get(line_id)
    scale = 1e9 / config.hz if config.hz else None
    core = line.core if line else None
    return {
        "label": label,
        "floor": list(pair.b) if pair else [],
        "ratio": interval(pair.ratio) if pair else None,
        "verdict": verdict(pair, config.resolution) if pair else None,
        "core": interval(core),
        "clocks": interval(line.clocks) if line else None,
        "ns": interval(line.clocks, scale) if line and scale else None,
        "spread": _number(pair.placement_spread if pair else line.placement_spread if line else None),
        "wider": _wider(goal, *([pair.ratio] if pair else []), *([core] if line else [])),
        "slice": line.slice if line else None,
    }


def _row(config, row, goal):
    """A row's figures; one with none says why: the main program's failure, or not run."""
    found = _figure(config, row["id"], goal, row["label"])
    if found["ratio"] is None and found["core"] is None:
        program = config.program.get(row["id"])
        found["verdict"] = program.failure if program and program.failure else "not run"
    return found


def configuration(config, goal):
    """report.json's figures, control and program of one configuration's summary."""
    manifest = config.manifest
    labels = manifests.labels(manifest)
    rows = {row["id"]: _row(config, row, goal) for row in manifest["rows"]} if config.timed else {}
    lines = {line: _figure(config, line, goal, config.labels.get(line, labels.get(line, line)))
             for line in config.lines if line not in rows}
    control = config.pairs.get(manifests.control(manifest))
    program = {}
    for row in manifest["rows"]:
        found = config.program.get(row["id"])
        if found is None:
            continue
        clocks = None
        if found.median is not None:
            clocks = {"median": _number(found.median), "low": _number(found.low), "high": _number(found.high)}
        program[row["id"]] = {"label": row["label"], "values": found.values, "failure": found.failure,
                              "clocks": clocks}
    return {"figures": {"rows": rows, "lines": lines},
            "control": {"ratio": interval(control.ratio) if control else None,
                        "resolution": _number(config.resolution),
                        "spread": _number(control.placement_spread if control else None)},
            "program": program}


def host(summary):
    return {"probed": summary.probed, "shared_share": _number(summary.shared_share),
            "main_phase": summary.main_phase, "main_share": _number(summary.main_share),
            "disturbed": summary.disturbed, "full_clock": _number(summary.reference_rate),
            "usual_ports": _number(summary.usual_ports),
            # No record of the best this machine has shown is kept yet.
            "floors_against_best": None}


def of(report, summary):
    """{host, configurations: {name: {figures, control, program}}} for report.json."""
    schedule = report["context"].get("schedule") or {}
    goal = schedule.get("goal")
    return {"host": host(summary),
            "configurations": {name: configuration(config, goal)
                               for name, config in summary.configurations.items()}}


def outputs(report, summary):
    """{name: function that writes it} of a finished report's four files, from its summary:
    report.json with these figures, rounds.json.gz, report.md and report.svg."""
    from report import chart, markdown

    return {**schema.files(report, of(report, summary)),
            "report.md": lambda path: path.write_text(markdown.render(report, summary), encoding="utf-8"),
            "report.svg": lambda path: chart.render(report, summary, path)}
