"""Turning a report of version 2, 3 or 4, a single report.json, into a version 5 report, once.

Those reports predate the manifest: each configuration's is made from what the file holds (the
lines its rounds declared, the floors its series paired the rows with, the readings its probes
took) and from what the programs of their time were (format4.json beside this file: their eight
rows, values and output, which had not changed by then). Every run is kept as it was; the
figures are made from them as for any report."""

import json
from pathlib import Path

from report import schema

FORMAT4 = json.loads(Path(__file__).with_name("format4.json").read_text(encoding="utf-8"))
OLDER = (2, 3, 4)
SIZES = ("loops", "spread_loops", "adds", "chains", "forward_loops", "forward_links", "short_loops",
         "short_links")


def processor(name):
    """x64 or x86, as every configuration's name has ended."""
    return "x86" if name.endswith("x86") else "x64"


def manifest(name, configuration, version):
    """The manifest of a configuration of an older report."""
    records = configuration["rounds"]
    floors, lines = {}, {}
    for record in records:
        for series in record["series"]:
            if series["b"]:
                floors.setdefault(series["id"], series["b"])
        for line, declared in record["lines"].items():
            lines.setdefault(line, declared["label"])
    known = {line["id"]: line for line in FORMAT4["lines"]}
    for line in known.values():
        lines.setdefault(line["id"], line["label"])
    rows = [row["id"] for row in FORMAT4["rows"]]
    alternatives = [entry["id"] for entry in FORMAT4["alternatives"]]
    floor_lines = {line for parts in floors.values() for line in parts} | {FORMAT4["control"]["floor"]}
    values = [row["x"] for run in configuration["programs"] for row in run["rows"]]
    ran = {row["row"] for run in configuration["programs"] for row in run["rows"]
           if row["x"] != FORMAT4["values"]["not_run"]}

    def role(line):
        if line in rows:
            return "row"
        if line == FORMAT4["control"]["line"]:
            return "control"
        if line in alternatives:
            return "alternative"
        return "floor" if line in floor_lines else "investigation"

    readings = len(records[0]["probes"][0]) if records and records[0]["probes"] else (8 if version >= 4 else 4)
    return {
        "configuration": name, "processor": processor(name),
        "values": FORMAT4["values"], "output": FORMAT4["output"], "limits": FORMAT4["limits"],
        "rows": [dict(row, run=row["id"] in ran or row["id"] in floors or not values,
                      floor=floors.get(row["id"], []), releases=None) for row in FORMAT4["rows"]],
        "lines": [{"id": line, "label": label, "role": role(line)} for line, label in lines.items()],
        "control": FORMAT4["control"], "alternatives": FORMAT4["alternatives"],
        "probe": {"readings": FORMAT4["readings"][:readings],
                  "sizes": {key: records[0][key] for key in SIZES if records and key in records[0]}},
    }


def upgraded(old):
    """The report held in memory, version 5, of an older report's content."""
    report = schema.new_report(dict(old["context"]))
    report.update(complete=old["complete"], error=old.get("error"))
    report["configurations"] = {
        name: {"timed": c["timed"], "manifest": manifest(name, c, old["version"]),
               "programs": c["programs"], "rounds": c["rounds"]}
        for name, c in old["configurations"].items()}
    return report


def read(path):
    """An older report's content; ReportError where it is not one."""
    try:
        old = schema.decode(Path(path).read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, ValueError, RecursionError) as e:
        raise schema.ReportError(f"cannot read {path}: {e}") from None
    if not (isinstance(old, dict) and old.get("format") == schema.FORMAT and old.get("version") in OLDER):
        raise schema.ReportError(f"{path}: not a corobench report of version {OLDER[0]} to {OLDER[-1]}")
    return old


def convert(path, out):
    """Writes out/report.json and out/rounds.json.gz, version 5, from the older report in path."""
    try:
        report = upgraded(read(path))
        schema.validate(report)
    except (KeyError, TypeError, IndexError) as e:
        raise schema.ReportError(f"{path}: not a report of its version ({type(e).__name__}: {e})") from None
    except schema.ReportError as e:
        raise schema.ReportError(f"{path}: {e}") from None
    schema.write(out, report, partial=not report["complete"])
    return report
