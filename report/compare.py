"""Comparing two reports. A median that moved is news only when the runs' ranges do not overlap:
on a shared machine single runs wander by tens of per cent."""

import json

from report.bench import CHECKED
from report.markdown import number
from report.summary import summarize

SAMPLE_KEYS = {"configuration", "program", "row", "run", "x", "clocks"}


def load(path):
    """The report in a report.json (or report.partial.json); ValueError if it is not one."""
    try:
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        raise ValueError(f"cannot read {path}: {e}") from None
    samples = report.get("samples") if isinstance(report, dict) else None
    if not isinstance(samples, list) or not all(
            isinstance(s, dict) and SAMPLE_KEYS <= s.keys() for s in samples):
        raise ValueError(f"{path} is not a corobench report: no list of samples with the keys "
                         + ", ".join(sorted(SAMPLE_KEYS)))
    return report


def _status(cell):
    return cell.failure or "ok"


def compare_cells(old, new, checked):
    """(old text, new text, NEW/OLD or None, verdict) for one row of one configuration."""
    if checked:
        changed = set(old.values) != set(new.values)
        return _status(old), _status(new), None, "changed" if changed else "unchanged"
    if old.median is None or new.median is None:
        changed = _status(old) != _status(new)
        return _status(old), _status(new), None, "changed" if changed else "unchanged"
    if new.low > old.high:
        verdict = "CHANGED: slower"
    elif new.high < old.low:
        verdict = "CHANGED: faster"
    else:
        verdict = "same (ranges overlap)"
    return number(old.median), number(new.median), new.median / old.median, verdict


def compare(old_report, new_report):
    """([{configuration, program, row, old, new, ratio, verdict}], only in old, only in new)."""
    old, new = summarize(old_report), summarize(new_report)
    records = []
    for key, cell in new.cells.items():
        if key in old.cells:
            configuration, program, row = key
            texts = compare_cells(old.cells[key], cell, configuration in CHECKED)
            records.append(dict(zip(("configuration", "program", "row", "old", "new", "ratio",
                                     "verdict"), (configuration, program, row) + texts)))
    return records, _only(old, new), _only(new, old)


def _only(this, other):
    missing = [c for c in this.configurations if c not in other.configurations]
    lines = [f"{c} (the whole configuration)" for c in missing]
    lines += [f"{c} {program} {row!r}" for (c, program, row) in this.cells
              if c not in missing and (c, program, row) not in other.cells]
    return lines


def render(records, only_old, only_new, old_name, new_name):
    header = ("configuration", "program", "row", "OLD", "NEW", "NEW/OLD", "verdict")
    rows = [(r["configuration"], r["program"], r["row"], r["old"], r["new"],
             "" if r["ratio"] is None else f"{r['ratio']:.3f}", r["verdict"]) for r in records]
    widths = [max(len(line[i]) for line in [header] + rows) for i in range(len(header))]
    lines = [f"OLD: {old_name}", f"NEW: {new_name}",
             "Medians in clocks per transfer; a change is marked only where the fastest-to-slowest "
             "ranges of the runs do not overlap. 32-bit configurations: values only.", ""]
    lines += ["  ".join(text.ljust(w) for text, w in zip(line, widths)).rstrip()
              for line in [header] + rows]
    lines += [""] if only_old or only_new else []
    lines += [f"only in OLD: {text}" for text in only_old]
    lines += [f"only in NEW: {text}" for text in only_new]
    return "\n".join(lines) + "\n"
