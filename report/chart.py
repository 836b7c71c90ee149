"""report.svg: the rows against their floors on top, the stack-copying sweep below."""

import matplotlib

matplotlib.use("Agg")

from matplotlib.figure import Figure  # noqa: E402  (after the backend is chosen)
from matplotlib.lines import Line2D  # noqa: E402

from report.bench import ALTERNATIVES, CHECKED, ROWS  # noqa: E402
from report.summary import nanoseconds  # noqa: E402

COLOURS = ("tab:blue", "tab:orange", "tab:green", "tab:red")


def _title(report, timed):
    context = report.get("context", {})
    return (f"corobench: {', '.join(timed)}, {str(context.get('date', 'date unknown'))[:10]}\n"
            f"{context.get('processor', 'unknown processor')}, "
            f"{context.get('cores', '?')} cores, {context.get('wine', 'Wine unknown')}")


def _rows_panel(ax, summary, timed):
    # The eight rows, then a gap, then the references a C++ user would use instead.
    groups = [("corobench", row, f"row-{i}", row) for i, row in enumerate(ROWS, 1)]
    references = [label for label in ALTERNATIVES if label in summary.reference_labels]
    groups += [("reference", label, f"reference-{i}", f"{label.rstrip(':')}\n(reference)")
               for i, label in enumerate(references, 1)]
    positions = [i if i < len(ROWS) else i + 0.8 for i in range(len(groups))]
    width = 0.8 / max(len(timed), 1)
    for (program, label, gid, _), x in zip(groups, positions):
        for j, configuration in enumerate(timed):
            left = x - 0.4 + j * width
            centre = left + width / 2
            cell = summary.cells.get((configuration, program, label))
            if cell is None or cell.median is None:
                text = "absent" if cell is None else cell.failure or "no time"
                ax.text(centre, 0.02, text, rotation=90, ha="center", va="bottom", fontsize=7,
                        transform=ax.get_xaxis_transform(), gid=f"{gid}-note-{configuration}")
                continue
            ax.bar(centre, cell.median, width * 0.9, color=COLOURS[j % len(COLOURS)],
                   gid=f"{gid}-bar-{configuration}")
            ax.errorbar(centre, cell.median, yerr=[[cell.median - cell.low], [cell.high - cell.median]],
                        color="black", capsize=2, linewidth=0.8)
            bottom = summary.floors.get((configuration, label)) if program == "corobench" else None
            if bottom is not None:
                ax.hlines(bottom, left + 0.05 * width, left + 0.95 * width, colors="black",
                          linewidth=2.5, gid=f"{gid}-floor-{configuration}")
    if references:
        start, end = len(ROWS) + 0.2, positions[-1] + 0.5
        ax.axvspan(start, end, color="0.92", zorder=0)
        ax.text((start + end) / 2, 0.97, "references, not rows:\nwhat a C++ user\nwould use instead",
                transform=ax.get_xaxis_transform(), ha="center", va="top", fontsize=8)
    ax.set_xticks(positions)
    for tick, group in zip(ax.set_xticklabels([g[3] for g in groups], fontsize=8), groups):
        tick.set_gid(group[2])
    ax.set_yscale("log")
    ax.set_ylabel("clocks per transfer (median, log scale)")
    if summary.hz:
        axis = ax.secondary_yaxis("right", functions=(lambda c: nanoseconds(c, summary.hz),
                                                      lambda ns: ns * summary.hz / 1e9))
        axis.set_ylabel("ns per transfer")
    handles = [Line2D([], [], color=COLOURS[j % len(COLOURS)], linewidth=6, label=c)
               for j, c in enumerate(timed)]
    handles.append(Line2D([], [], color="black", linewidth=2.5, label="floor"))
    handles.append(Line2D([], [], color="black", linewidth=0.8, marker="_", label="fastest to slowest run"))
    ax.legend(handles=handles, fontsize=8, loc="upper left")


def _sweep_panel(ax, summary):
    ax.set_title("stack-copying sweep", fontsize=10)
    ax.set_xlabel("slice bytes copied each way")
    ax.set_ylabel("clocks per transfer (median)")
    if not summary.sweeps:
        ax.text(0.5, 0.5, "no sweep lines", transform=ax.transAxes, ha="center")
        return
    for configuration, sweep in summary.sweeps.items():
        colour = COLOURS[summary.configurations.index(configuration) % len(COLOURS)]
        sizes = [p[1] for p in sweep.points]
        ax.plot(sizes, [p[2] for p in sweep.points], "o", color=colour, markersize=4,
                label=f"{configuration}", gid=f"sweep-{configuration}")
        if sweep.slope is not None:
            ends = [min(sizes), max(sizes)]
            ax.plot(ends, [sweep.intercept + sweep.slope * s for s in ends], "-", color=colour,
                    linewidth=1, label=f"fit: {sweep.intercept:.1f} clk + {sweep.slope:.4f} clk/byte")
    ax.legend(fontsize=8, loc="upper left")


def render(report, summary, path):
    timed = [c for c in summary.configurations if c not in CHECKED]
    # Real <text> elements, so that the labels can be searched and read by a test.
    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": "corobench"}):
        figure = Figure(figsize=(12, 10), layout="constrained")
        top, bottom = figure.subplots(2, 1, height_ratios=[3, 2])
        figure.suptitle(_title(report, timed), fontsize=11)
        _rows_panel(top, summary, timed)
        _sweep_panel(bottom, summary)
        figure.savefig(path, format="svg", metadata={"Date": None})
