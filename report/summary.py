"""From raw samples to what the report shows: medians, spreads, floors and the sweep's line."""

import re
import statistics
from dataclasses import dataclass, field

from report.bench import CONFIGURATIONS, TRANSFERS, WORKS, meaning

# What each row's technique costs at the least, as the sum of other measurements' medians in
# the same configuration: (program, label), program being "corobench" or "reference".
FLOORS = {
    "lambda:": [("reference", "indirect call:")],
    "lambda/std::fun:": [("reference", "indirect call:")],
    "coro1:": [("reference", "2x pair switch:")],
    "coro1/setjmp.h:": [("reference", "same, in functions:")],
    "coro2b:": [("corobench", "coro1:"), ("reference", "2x memcpy, coro2b:")],
    # The two copies where a coroutine on the runtime's save and restore must make them, next to
    # those: they cost more there than alone, and any such coroutine pays that.
    "coro2b/setjmp.h:": [("reference", "same, in functions, copying:")],
    "coro_lc:": [("reference", "same, in functions:")],
    "coro_lc/FIBER:": [("reference", "SwitchToFiber pair:")],
}

SWEEP = re.compile(r"sweep K=(\d+):")


@dataclass
class Cell:
    """One row or reference line of one configuration, over all its runs."""
    values: list
    failure: str | None = None  # set when any run's value was not WORKS
    median: float | None = None  # clocks per transfer, only when every run worked
    low: float | None = None
    high: float | None = None
    slice: int | None = None


@dataclass
class Sweep:
    points: list  # (K, slice bytes, median clocks per transfer), by K
    intercept: float | None = None  # clocks per transfer with nothing to copy
    slope: float | None = None  # clocks per copied byte


@dataclass
class Summary:
    cells: dict  # (configuration, program, label) -> Cell, in the order first sampled
    hz: float | None  # median counter frequency, None if never measured
    configurations: list
    reference_labels: list  # all but the sweep's, in the order first sampled
    floors: dict = field(default_factory=dict)  # (configuration, row) -> clocks or None
    sweeps: dict = field(default_factory=dict)  # configuration -> Sweep


def cell_of(samples):
    values = [s["x"] for s in samples]
    slices = [s["slice"] for s in samples if s.get("slice") is not None]
    cell = Cell(values, slice=statistics.median_low(slices) if slices else None)
    failed = [x for x in values if x != WORKS]
    if failed:
        # A failure is never averaged away: one failing run is the cell's news.
        text = "; ".join(meaning(x) for x in dict.fromkeys(failed))
        if len(failed) < len(values):
            text += f" in {len(failed)} of {len(values)} runs"
        cell.failure = text
        return cell
    per_transfer = [s["clocks"] / TRANSFERS for s in samples if s["clocks"] is not None]
    if per_transfer:
        cell.median = statistics.median(per_transfer)
        cell.low, cell.high = min(per_transfer), max(per_transfer)
    return cell


def floor(cells, configuration, row):
    components = FLOORS.get(row)
    if not components:
        return None
    total = 0.0
    for program, label in components:
        cell = cells.get((configuration, program, label))
        if cell is None or cell.median is None:
            return None
        total += cell.median
    return total


def sweep(cells, configuration):
    points = []
    for (config, program, label), cell in cells.items():
        k = SWEEP.fullmatch(label)
        if config == configuration and program == "reference" and k and cell.median is not None \
                and cell.slice is not None:
            points.append((int(k[1]), cell.slice, cell.median))
    points.sort()
    result = Sweep(points)
    if len({p[1] for p in points}) >= 2:
        fit = statistics.linear_regression([p[1] for p in points], [p[2] for p in points])
        result.intercept, result.slope = fit.intercept, fit.slope
    return result


def summarize(report):
    grouped = {}
    for s in report["samples"]:
        grouped.setdefault((s["configuration"], s["program"], s["row"]), []).append(s)
    cells = {key: cell_of(samples) for key, samples in grouped.items()}
    hz = [f["hz"] for f in report.get("counter_frequency", {}).get("samples", [])]
    present = dict.fromkeys(key[0] for key in cells)
    configurations = [c for c in CONFIGURATIONS if c in present]
    configurations += [c for c in present if c not in CONFIGURATIONS]
    labels = dict.fromkeys(label for (_, program, label) in cells
                           if program == "reference" and not SWEEP.fullmatch(label))
    summary = Summary(cells, statistics.median(hz) if hz else None, configurations, list(labels))
    for configuration in configurations:
        for row in FLOORS:
            summary.floors[configuration, row] = floor(cells, configuration, row)
        points = sweep(cells, configuration)
        if points.points:
            summary.sweeps[configuration] = points
    return summary


def nanoseconds(clocks_per_transfer, hz):
    if clocks_per_transfer is None or not hz:
        return None
    return clocks_per_transfer / hz * 1e9
