"""report.json: what it holds, in which units, and the strict reading of it.

A report keeps every sample it was made from, so that it can be redrawn and compared later. Its
rows and lines are keyed by stable ids; their labels are for display. Its format is declared in
report.schema.json beside this file; reading one checks the whole file against it, and then what
a schema cannot say, before any of it is used, so that a damaged or foreign file ends in one line
that names the field, never in a traceback or in figures made from the wrong kind of value."""

import json
import math
import os
import tempfile
from pathlib import Path

import fastjsonschema

from report.bench import ROW_IDS

FORMAT = "corobench-report"
VERSION = 3
# Version 2 is version 3 without a neighbour or a schedule in its context: read alike.
READS = (2, 3)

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


def temporary(path):
    """A new, empty file beside path, this process's own, to write what then replaces path
    whole: neither an interrupt nor another process writing the same path leaves half a file."""
    handle, name = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    os.close(handle)
    return Path(name)


def dump(path, report):
    Path(path).write_text(json.dumps(report, separators=(",", ":")) + "\n", encoding="utf-8")


def write(path, report):
    path = Path(path)
    staged = temporary(path)
    try:
        dump(staged, report)
        os.replace(staged, path)
    finally:
        staged.unlink(missing_ok=True)


def load(path, allow_partial=False):
    """The report in path, checked; ReportError if it cannot be read or used."""
    try:
        with open(path, encoding="utf-8") as f:
            report = decode(f.read())
    except (OSError, UnicodeDecodeError, ValueError) as e:
        raise ReportError(f"cannot read {path}: {e}") from None
    except RecursionError:
        raise ReportError(f"cannot read {path}: nested too deep for a report") from None
    try:
        validate(report)
    except ReportError as e:
        raise ReportError(f"{path}: {e}") from None
    if not report["complete"] and not allow_partial:
        why = f" ({report['error']})" if report.get("error") else ""
        raise ReportError(f"{path} is from a run that did not finish{why}; "
                          "--partial uses what it gathered")
    return report


class Unreadable:
    """A number JSON allows but a report cannot hold (NaN, an infinity, a float beyond the
    largest, an integer of hundreds of digits): kept as text, so that validation names its
    field rather than the reader failing or a figure turning infinite."""

    def __init__(self, text):
        self.text = text if len(text) <= 24 else f"{text[:12]}... ({len(text)} characters)"

    def __repr__(self):
        return self.text


def decode(text):
    def real(number):
        value = float(number)
        return value if math.isfinite(value) else Unreadable(number)

    def integer(number):
        # Well past any count of clocks, and short of what int() refuses to convert.
        return int(number) if len(number) <= 40 else Unreadable(number)

    return json.loads(text, parse_constant=Unreadable, parse_float=real, parse_int=integer)


SCHEMA = json.loads((Path(__file__).with_name("report.schema.json")).read_text(encoding="utf-8"))
# Compiled to Python once: a report holds some hundred thousand counts, which an interpreting
# validator takes seconds over.
_VALIDATE = fastjsonschema.compile(SCHEMA)
NAMES = {"integer": "an integer", "number": "a number", "string": "a string", "object": "an object",
         "array": "a list", "boolean": "true or false", "null": "null"}


def _show(value):
    if isinstance(value, Unreadable):
        return repr(value)
    try:
        return json.dumps(value)[:40]
    except (TypeError, ValueError):
        return "an unreadable value"


def _where(report, path):
    """A field's place as the messages name it: configurations.NAME.rounds[0].probes[3]."""
    text, here = "", report
    for step in path[1:]:  # the validator's first step is its name for the whole file
        if isinstance(here, list):
            here = here[int(step)]
            text += f"[{step}]"
        else:
            here = here.get(step) if isinstance(here, dict) else None
            text += f".{step}" if text else step
    return text or "the file"


def _message(error):
    """What a validation error says, in the words of the other messages."""
    kind, expected, found, schema = error.rule, error.rule_definition, error.value, error.definition
    if kind == "type":
        kinds = [expected] if isinstance(expected, str) else expected
        return f"expected {' or '.join(NAMES[k] for k in kinds)}, found {_show(found)}"
    if kind == "required":
        return "no " + ", ".join(repr(k) for k in expected if k not in found)
    if kind == "additionalProperties":
        extra = [k for k in found if k not in schema.get("properties", {})]
        return f"a field this format does not have: {_show(extra[0]) if extra else '?'}"
    if kind in ("minItems", "maxItems"):
        low, high = schema.get("minItems", 0), schema.get("maxItems")
        wanted = f"{low}" if low == high else (f"at least {low}" if kind == "minItems" else f"at most {high}")
        return f"expected {wanted} entries, found {len(found)}"
    if kind == "minProperties":
        return "expected at least one entry, found none"
    if kind == "exclusiveMinimum" and expected == 0:
        return f"expected a positive number, found {_show(found)}"
    if kind in ("minimum", "exclusiveMinimum", "maximum"):
        words = {"minimum": "at least", "exclusiveMinimum": "more than", "maximum": "at most"}[kind]
        return f"expected {words} {expected:g}, found {_show(found)}"
    if "description" in schema:
        return f"expected {schema['description']}, found {_show(found)}"
    return error.message.split(" ", 1)[-1]


def _fail(where, what):
    raise ReportError(f"{where}: {what}")


def _consistent(report):
    """What the schema cannot say: the parts of a record refer to each other, rows come in the
    main program's order, and a finished report has every run its context planned."""
    context = report["context"]
    for name, configuration in report["configurations"].items():
        where = f"configurations.{name}"
        for k, run in enumerate(configuration["programs"]):
            for j, (row, expected) in enumerate(zip(run["rows"], ROW_IDS)):
                if row["row"] != expected:
                    _fail(f"{where}.programs[{k}].rows[{j}].row",
                          f"expected {expected!r}, found {_show(row['row'])}")
        for k, record in enumerate(configuration["rounds"]):
            _record(record, f"{where}.rounds[{k}]")
        if report["complete"]:
            rounds, programs = (context.get("passes"), context["runs"]) if configuration["timed"] else (0, 1)
            schedule = context.get("schedule")
            if schedule is not None and configuration["timed"]:
                # The schedule may have taken more runs than planned: it says how many.
                if name not in schedule["passes"]:
                    _fail("context.schedule.passes", f"no count of runs for {name!r}")
                rounds = None
                if schedule["passes"][name] != len(configuration["rounds"]):
                    _fail(f"context.schedule.passes.{name}",
                          f"{schedule['passes'][name]} runs, where {where}.rounds has "
                          f"{len(configuration['rounds'])}")
            for kind, wanted in (("rounds", rounds), ("programs", programs)):
                if wanted is not None and len(configuration[kind]) != wanted:
                    _fail(f"{where}.{kind}", f"a finished report with {len(configuration[kind])} "
                                             f"runs where its context planned {wanted}")


def _record(record, where):
    lines, series, probes = record["lines"], record["series"], record["probes"]
    ids = set()
    for k, s in enumerate(series):
        if s["id"] in ids:
            _fail(f"{where}.series[{k}].id", f"a second series {s['id']!r}")
        ids.add(s["id"])
        for side in ("a", "b"):
            for part in s[side]:
                if part not in lines:
                    _fail(f"{where}.series[{k}].{side}", f"a line that is not declared: {_show(part)}")
    for k, r in enumerate(record["rounds"]):
        at = f"{where}.rounds[{k}]"
        if r[0] >= len(series):
            _fail(f"{at}[0]", f"no series of this index ({r[0]}; {len(series)} declared)")
        if r[1] + 1 >= len(probes):
            _fail(f"{at}[1]", f"no probes before and after it (probe {r[1]}; {len(probes)} read)")
        s = series[r[0]]
        executions = 2 * (len(s["a"]) + len(s["b"]))
        if len(r) - 2 != executions:
            _fail(at, f"expected {executions} executions of {s['id']!r}, found {len(r) - 2}")
    for k, failure in enumerate(record["failures"]):
        if failure["series"] not in ids:
            _fail(f"{where}.failures[{k}].series", f"a series that is not declared: {_show(failure['series'])}")
        if failure["line"] not in lines:
            _fail(f"{where}.failures[{k}].line", f"a line that is not declared: {_show(failure['line'])}")


def validate(report):
    """ReportError naming the first field that breaks the format, if any does."""
    if not isinstance(report, dict):
        _fail("the file", f"not a corobench report (expected an object, found {_show(report)})")
    for key in ("format", "version"):
        if key not in report:
            _fail("the file", f"not a corobench report (no {key!r})")
    if report["format"] != FORMAT:
        _fail("format", f"not a corobench report ({_show(report['format'])})")
    if report["version"] not in READS:
        _fail("version", f"this program reads versions {READS[0]} to {READS[-1]}, the file is "
                         f"version {_show(report['version'])[:20]}")
    try:
        _VALIDATE(report)
    except fastjsonschema.JsonSchemaValueException as error:
        _fail(_where(report, error.path), _message(error))
    _consistent(report)
