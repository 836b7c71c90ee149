"""report.md: the context, the rows, the reference lines and the sweep, as tables."""

from report.bench import ALTERNATIVES, CHECKED, FAILURES, NOT_RUN, ROWS, WORKS, meaning
from report.summary import nanoseconds


def number(value):
    if value is None:
        return "n/a"
    return f"{value:.2f}" if abs(value) < 10 else f"{value:.1f}"


def _table(header, rows, numeric=()):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---:" if i in numeric else "---" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def _timed(cell, hz):
    """Median, ns and spread of a timed cell, or what its values mean instead."""
    if cell is None:
        return ["absent", "", ""]
    if cell.failure:
        return [cell.failure, "", ""]
    if cell.median is None:
        return ["under 1000 clk in all", "", ""]
    return [number(cell.median), number(nanoseconds(cell.median, hz)),
            f"{number(cell.low)} to {number(cell.high)}"]


def _context(report, summary):
    context = report.get("context", {})
    frequency = summary.hz
    readings = len(report.get("counter_frequency", {}).get("samples", []))
    clean = context.get("clean")
    tree = {True: "clean tree", False: "uncommitted changes"}.get(clean, "tree state unknown")
    compilers = context.get("compilers", {})
    lines = [
        f"- date: {context.get('date', 'unknown')}",
        f"- machine: {context.get('processor', 'unknown')}, {context.get('cores', 'unknown')} cores",
        "- counter frequency: " + (f"{frequency / 1e6:.1f} MHz (median of {readings} readings)"
                                   if frequency else "not measured (no ns figures)"),
        f"- Wine: {context.get('wine', 'unknown')}",
        "- compilers: " + ("; ".join(f"{c}: {v}" for c, v in compilers.items()) or "unknown"),
        f"- commit: {context.get('commit', 'unknown')} ({tree})",
        f"- runs: {context.get('runs', 'unknown')} of each x86-64 program, in turn; "
        "the 32-bit programs once, for correctness only (their clocks are an emulator's)",
    ]
    return lines


def render(report, summary):
    timed = [c for c in summary.configurations if c not in CHECKED]
    checked = [c for c in summary.configurations if c in CHECKED]
    cells, hz = summary.cells, summary.hz
    out = ["# corobench report", ""] + _context(report, summary)

    out += ["", "## Rows", "",
            "Clocks per transfer: the median over the runs, its nanoseconds at the counter "
            "frequency, the spread (fastest to slowest run) and the ratio of the median to the "
            "row's floor, the least its technique's transfers cost here (floor in brackets). "
            "The 32-bit columns show the row's value only.", ""]
    header = ["row"]
    for c in timed:
        header += [f"{c} clk/transfer", "ns", "spread", "ratio (floor)"]
    header += checked
    rows = []
    for row in ROWS:
        line = [f"`{row}`"]
        for c in timed:
            cell = cells.get((c, "corobench", row))
            line += _timed(cell, hz)
            bottom = summary.floors.get((c, row))
            if cell is None or cell.median is None:
                line.append("")
            elif bottom is None:
                line.append("n/a")
            else:
                line.append(f"{cell.median / bottom:.2f} ({number(bottom)})")
        for c in checked:
            cell = cells.get((c, "corobench", row))
            line.append("absent" if cell is None else cell.failure or meaning(WORKS))
        rows.append(line)
    out += _table(header, rows, numeric=range(1, 1 + 4 * len(timed)))

    out += ["", "## Reference lines", "",
            "Measured by `corobench_reference` beside each x86-64 program; not rows of the "
            "benchmark.", ""]
    header = ["reference line"]
    for c in timed:
        header += [f"{c} clk/transfer", "ns", "spread"]
    rows = []
    for label in summary.reference_labels:
        name = f"`{label}`"
        if label in ALTERNATIVES:
            name += f" (*what a C++ user would use instead*: {ALTERNATIVES[label]})"
        line = [name]
        for c in timed:
            line += _timed(cells.get((c, "reference", label)), hz)
        rows.append(line)
    out += _table(header, rows, numeric=range(1, len(header)))

    out += ["", "## Stack-copying sweep", "",
            "`sweep K=...`: the stack-copying coroutine with K more bytes of live stack; a "
            "straight line through (slice bytes, median clocks per transfer) gives the cost of a "
            "transfer with nothing to copy (intercept) and the cost of a copied byte (slope).", ""]
    if not summary.sweeps:
        out += ["No configuration printed sweep lines.", ""]
    for c, sweep in summary.sweeps.items():
        out += [f"### {c}", ""]
        out += _table(["K", "slice bytes", "clk/transfer"],
                      [[str(k), str(size), number(median)] for k, size, median in sweep.points],
                      numeric=(0, 1, 2))
        if sweep.slope is None:
            out += ["", "Too few distinct slices for a line."]
        else:
            out += ["", f"Fit: {sweep.intercept:.2f} clk/transfer + {sweep.slope:.4f} clk per "
                        f"copied byte ({len(sweep.points)} points)."]
        out.append("")

    out += ["## Values", "",
            f"A row's value is the consumer's sum: {WORKS} when the technique works. "
            "Any other value is shown by its meaning, never as a time.", ""]
    legend = [[str(WORKS), "ok"], [str(NOT_RUN), "not run: the configuration leaves the row out"]]
    legend += [[str(x), text] for x, text in FAILURES.items()]
    legend.append(["any other", "wrong sum"])
    out += _table(["value", "meaning"], legend, numeric=(0,))
    return "\n".join(out).rstrip("\n") + "\n"
