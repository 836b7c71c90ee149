"""report.json: what it holds, in which units, and the strict reading of it.

A report keeps every sample it was made from, so that it can be redrawn and compared later. Its
rows and lines are keyed by stable ids; their labels are for display. Reading one checks every
field it will use, so that a damaged or foreign file ends in one line that names the field,
never in a traceback or in figures made from the wrong kind of value."""

import json
import os

from report.bench import ROW_IDS

FORMAT = "corobench-report"
VERSION = 2

UNITS = {
    "clocks": "time-stamp counter clocks of one execution of a row (the main program: the "
              "shortest of five executions of 10,000,002 transfers)",
    "counter_hz": "time-stamp counter clocks per second, measured against the system's "
                  "performance counter",
    "probes": "counter clocks of the chain probe's loops and of twice as many, then of the "
              "spread probe's spread_loops and twice as many (adds additions a loop)",
    "rounds": "[series index, index of the probe before the round, counter clocks of each "
              "execution of n transfers (plus 2) in the series' order a, b, reversed b, reversed a]",
    "slice": "bytes copied each way per transfer",
    "round_seconds": "seconds of rounds per configuration, shared among the runs",
    "round_target_ms": "milliseconds that one execution of a series' longest part takes",
}


class ReportError(Exception):
    """The file is not a report this program can read; the message says where and why."""


def new_report(context):
    return {"format": FORMAT, "version": VERSION, "units": UNITS, "complete": False, "error": None,
            "context": context, "configurations": {}}


def write(path, report):
    # Through a temporary file, so that an interrupt never leaves half a file.
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_text(json.dumps(report, separators=(",", ":")) + "\n", encoding="utf-8")
    os.replace(temporary, path)


def load(path, allow_partial=False):
    """The report in path, checked; ReportError if it cannot be read or used."""
    try:
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        raise ReportError(f"cannot read {path}: {e}") from None
    try:
        validate(report)
    except ReportError as e:
        raise ReportError(f"{path}: {e}") from None
    if not report["complete"] and not allow_partial:
        why = f" ({report['error']})" if report.get("error") else ""
        raise ReportError(f"{path} is from a run that did not finish{why}; "
                          "--partial uses what it gathered")
    return report


def _fail(where, what):
    raise ReportError(f"{where}: {what}")


def _integer(value, where):
    if not isinstance(value, int) or isinstance(value, bool):
        _fail(where, f"expected an integer, found {json.dumps(value)[:40]}")
    return value


def _number(value, where, positive=False):
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        _fail(where, f"expected a number, found {json.dumps(value)[:40]}")
    if positive and not value > 0:
        _fail(where, f"expected a positive number, found {value}")
    return value


def _text(value, where):
    if not isinstance(value, str):
        _fail(where, f"expected a string, found {json.dumps(value)[:40]}")
    return value


def _list(value, where, length=None):
    if not isinstance(value, list):
        _fail(where, f"expected a list, found {json.dumps(value)[:40]}")
    if length is not None and len(value) != length:
        _fail(where, f"expected {length} entries, found {len(value)}")
    return value


def _object(value, where, keys=()):
    if not isinstance(value, dict):
        _fail(where, f"expected an object, found {json.dumps(value)[:40]}")
    for key in keys:
        if key not in value:
            _fail(where, f"no {key!r}")
    return value


def _program(run, where):
    _object(run, where, ("run", "rows"))
    _integer(run["run"], f"{where}.run")
    rows = _list(run["rows"], f"{where}.rows", len(ROW_IDS))
    for k, (row, expected) in enumerate(zip(rows, ROW_IDS)):
        at = f"{where}.rows[{k}]"
        _object(row, at, ("row", "x", "clocks"))
        if row["row"] != expected:
            _fail(f"{at}.row", f"expected {expected!r}, found {json.dumps(row['row'])[:40]}")
        _integer(row["x"], f"{at}.x")
        if row["clocks"] is not None:
            _integer(row["clocks"], f"{at}.clocks")


def _rounds(record, where):
    _object(record, where, ("run", "counter_hz", "loops", "spread_loops", "adds", "chains", "lines",
                            "series", "probes", "rounds", "failures"))
    _integer(record["run"], f"{where}.run")
    for k, hz in enumerate(_list(record["counter_hz"], f"{where}.counter_hz")):
        _number(hz, f"{where}.counter_hz[{k}]", positive=True)
    for key in ("loops", "spread_loops", "adds", "chains"):
        if _integer(record[key], f"{where}.{key}") <= 0:
            _fail(f"{where}.{key}", "expected a positive integer")
    lines = _object(record["lines"], f"{where}.lines")
    for line, declared in lines.items():
        at = f"{where}.lines.{line}"
        _object(declared, at, ("label", "slice"))
        _text(declared["label"], f"{at}.label")
        if declared["slice"] is not None:
            _integer(declared["slice"], f"{at}.slice")
    series = _list(record["series"], f"{where}.series")
    for k, s in enumerate(series):
        at = f"{where}.series[{k}]"
        _object(s, at, ("id", "n", "a", "b"))
        _text(s["id"], f"{at}.id")
        if _integer(s["n"], f"{at}.n") <= 0:
            _fail(f"{at}.n", "expected a positive integer")
        for side in ("a", "b"):
            for part in _list(s[side], f"{at}.{side}"):
                if part not in lines:
                    _fail(f"{at}.{side}", f"a line that is not declared: {json.dumps(part)[:40]}")
        if not s["a"]:
            _fail(f"{at}.a", "no line")
    probes = _list(record["probes"], f"{where}.probes")
    for k, probe in enumerate(probes):
        for j, reading in enumerate(_list(probe, f"{where}.probes[{k}]", 4)):
            _integer(reading, f"{where}.probes[{k}][{j}]")
    for k, r in enumerate(_list(record["rounds"], f"{where}.rounds")):
        at = f"{where}.rounds[{k}]"
        _list(r, at)
        for j, value in enumerate(r):
            _integer(value, f"{at}[{j}]")
        if len(r) < 2 or not 0 <= r[0] < len(series):
            _fail(at, "no series of this index")
        if not 0 <= r[1] < len(probes) - 1:
            _fail(at, "no probes before and after it")
        s = series[r[0]]
        if len(r) - 2 != 2 * (len(s["a"]) + len(s["b"])):
            _fail(at, f"expected {2 * (len(s['a']) + len(s['b']))} executions of {s['id']!r}")
    for k, failure in enumerate(_list(record["failures"], f"{where}.failures")):
        at = f"{where}.failures[{k}]"
        _object(failure, at, ("series", "line", "x", "n"))
        _text(failure["series"], f"{at}.series")
        _text(failure["line"], f"{at}.line")
        _integer(failure["x"], f"{at}.x")
        _integer(failure["n"], f"{at}.n")


def validate(report):
    _object(report, "the file", ("format", "version"))
    if report["format"] != FORMAT:
        _fail("format", f"not a corobench report ({json.dumps(report['format'])[:40]})")
    if report["version"] != VERSION:
        _fail("version", f"this program reads version {VERSION}, the file is version "
                         f"{json.dumps(report['version'])[:20]}")
    _object(report, "the report", ("complete", "context", "configurations"))
    if not isinstance(report["complete"], bool):
        _fail("complete", "expected true or false")
    context = _object(report["context"], "context", ("date", "runs"))
    _text(context["date"], "context.date")
    _integer(context["runs"], "context.runs")
    configurations = _object(report["configurations"], "configurations")
    for name, configuration in configurations.items():
        where = f"configurations.{name}"
        _object(configuration, where, ("timed", "programs", "rounds"))
        if not isinstance(configuration["timed"], bool):
            _fail(f"{where}.timed", "expected true or false")
        for k, run in enumerate(_list(configuration["programs"], f"{where}.programs")):
            _program(run, f"{where}.programs[{k}]")
        for k, record in enumerate(_list(configuration["rounds"], f"{where}.rounds")):
            _rounds(record, f"{where}.rounds[{k}]")
