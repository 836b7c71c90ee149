"""report.svg: each row's ratio to its floor with its interval, every row's core cycles per
transfer against its floor, and the stack-copying sweep."""

import warnings

import matplotlib

matplotlib.use("Agg")

from matplotlib.figure import Figure  # noqa: E402  (after the backend is chosen)
from matplotlib.lines import Line2D  # noqa: E402

from report import manifest as manifests  # noqa: E402
from report.stats import CONFIDENCE  # noqa: E402

COLOURS = ("tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple")


def _title(report, timed):
    context = report.get("context", {})
    return (f"corobench: {', '.join(timed)}, {str(context.get('date', 'date unknown'))[:10]}\n"
            f"{context.get('processor', 'unknown processor')}, "
            f"{context.get('cores', '?')} cores, {context.get('wine', 'Wine unknown')}")


def _rows(summary, timed):
    """{row id: label} of the timed configurations' rows, in their order."""
    labels = {}
    for name in reversed(timed):
        labels.update((row["id"], row["label"]) for row in summary.configurations[name].manifest["rows"])
    return {row: labels[row] for row in manifests.union(summary.configurations[n].manifest for n in timed)}


def _positions(count, slots):
    width = 0.8 / max(slots, 1)
    return [(x, [x - 0.4 + (j + 0.5) * width for j in range(slots)], width) for x in range(count)]


def _ratio_panel(ax, summary, timed):
    ax.set_title(f"ratio to the floor, paired rounds: median over the runs of each run's "
                 f"{summary.estimator.name}, with its {CONFIDENCE:.0%} interval", fontsize=10)
    rows = _rows(summary, timed)
    for (x, centres, width), row in zip(_positions(len(rows), len(timed)), rows):
        for j, (name, centre) in enumerate(zip(timed, centres)):
            pair = summary.configurations[name].pairs.get(row)
            if pair is None or pair.ratio is None:
                continue
            ratio = pair.ratio
            error = None if ratio.low is None else [[ratio.median - ratio.low], [ratio.high - ratio.median]]
            ax.errorbar(centre, ratio.median, yerr=error, fmt="o", color=COLOURS[j % len(COLOURS)],
                        markersize=4, capsize=2, gid=f"ratio-{row}-{name}")
    for j, name in enumerate(timed):
        resolution = summary.configurations[name].resolution
        if resolution:
            ax.axhspan(1 - resolution, 1 + resolution, color=COLOURS[j % len(COLOURS)], alpha=0.08)
    ax.axhline(1, color="black", linewidth=0.8)
    ax.set_xticks(range(len(rows)))
    ax.set_xticklabels(list(rows.values()), fontsize=8)
    ax.set_ylabel("row / floor")
    handles = [Line2D([], [], color=COLOURS[j % len(COLOURS)], marker="o", linestyle="", label=c)
               for j, c in enumerate(timed)]
    handles.append(Line2D([], [], color="0.85", linewidth=6, label="the control's resolution"))
    ax.legend(handles=handles, fontsize=7, loc="upper right")


def _cost_panel(ax, summary, timed):
    ax.set_title(f"core cycles per transfer, median with its {CONFIDENCE:.0%} interval; floors in black",
                 fontsize=10)
    rows = _rows(summary, timed)
    groups = list(rows.items())
    alternatives = manifests.union((summary.configurations[c].manifest for c in timed), manifests.alternatives)
    references = [line for line in alternatives if any(line in summary.configurations[c].lines for c in timed)]
    groups += [(line, f"{summary.configurations[timed[0]].labels.get(line, line).rstrip(':')}\n(reference)")
               for line in references]
    for (x, centres, width), (line, _) in zip(_positions(len(groups), len(timed)), groups):
        for j, (name, centre) in enumerate(zip(timed, centres)):
            config = summary.configurations[name]
            found = config.lines.get(line)
            if found is None:
                continue
            core = found.core
            ax.bar(centre, core.median, width * 0.9, color=COLOURS[j % len(COLOURS)],
                   gid=f"{line}-bar-{name}")
            if core.low is not None:
                ax.errorbar(centre, core.median, yerr=[[core.median - core.low], [core.high - core.median]],
                            color="black", capsize=2, linewidth=0.8)
            pair = config.pairs.get(line)
            parts = [config.lines.get(p) for p in pair.b] if pair else []
            if parts and None not in parts:
                floor = sum(p.core.median for p in parts)
                ax.hlines(floor, centre - width * 0.45, centre + width * 0.45, colors="black",
                          linewidth=2.5, gid=f"{line}-floor-{name}")
    if references:
        ax.axvspan(len(rows) - 0.5, len(groups) - 0.5, color="0.92", zorder=0)
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels([g[1] for g in groups], fontsize=8)
    ax.set_yscale("log")
    ax.set_ylabel("core cycles per transfer (log scale)")
    handles = [Line2D([], [], color=COLOURS[j % len(COLOURS)], linewidth=6, label=c)
               for j, c in enumerate(timed)]
    handles.append(Line2D([], [], color="black", linewidth=2.5, label="floor"))
    ax.legend(handles=handles, fontsize=7, loc="upper left")


def _sweep_panel(ax, summary):
    ax.set_title("stack-copying sweep", fontsize=10)
    ax.set_xlabel("slice bytes copied each way")
    ax.set_ylabel("core cycles per transfer (median)")
    sweeps = [(c.name, c.sweep) for c in summary.configurations.values() if c.sweep]
    if not sweeps:
        ax.text(0.5, 0.5, "no sweep lines", transform=ax.transAxes, ha="center")
        return
    for j, (name, sweep) in enumerate(sweeps):
        colour = COLOURS[list(summary.configurations).index(name) % len(COLOURS)]
        sizes = [p[1] for p in sweep.points]
        ax.plot(sizes, [p[2] for p in sweep.points], "o", color=colour, markersize=4, label=name,
                gid=f"sweep-{name}")
        if sweep.slope is not None:
            ends = [min(sizes), max(sizes)]
            ax.plot(ends, [sweep.intercept + sweep.slope * s for s in ends], "-", color=colour,
                    linewidth=1, label=f"fit: {sweep.intercept:.1f} + {sweep.slope:.4f} per byte")
    ax.legend(fontsize=7, loc="upper left")


def render(report, summary, path):
    timed = [c.name for c in summary.configurations.values() if c.timed]
    # Real <text> elements, so that the labels can be searched and read by a test; every text as
    # it is written, since a label or a processor's name is the report's to say, and "$" in one
    # is no formula ("library $\bogus{$ switch:" would stop the chart).
    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": "corobench",
                                "text.parse_math": False, "text.usetex": False}), \
            warnings.catch_warnings():
        # A character the font lacks is drawn as a box; its warning would be lines of its own
        # on standard error, which a command keeps for what went wrong.
        warnings.filterwarnings("ignore", message="Glyph .* missing from current font")
        figure = Figure(figsize=(13, 14), layout="constrained")
        ratio, cost, sweep = figure.subplots(3, 1, height_ratios=[2, 3, 2])
        figure.suptitle(_title(report, timed), fontsize=11)
        if timed:
            _ratio_panel(ratio, summary, timed)
            _cost_panel(cost, summary, timed)
        _sweep_panel(sweep, summary)
        figure.savefig(path, format="svg", metadata={"Date": None})
