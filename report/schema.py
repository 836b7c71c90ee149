"""report.json: what it holds, in which units, and the strict reading of it.

A report keeps every sample it was made from, so that it can be redrawn and compared later. Its
rows and lines are keyed by stable ids; their labels are for display. Its format is declared in
report.schema.json beside this file; reading one checks the whole file against it, and then what
a schema cannot say, before any of it is used, so that a damaged or foreign file ends in one line
that names the field, never in a traceback or in figures made from the wrong kind of value."""

import contextlib
import json
import math
import os
import re
import secrets
from pathlib import Path

import fastjsonschema

from report.bench import ROW_IDS
from report.signals import held_off, settle

FORMAT = "corobench-report"
VERSION = 4
# Versions 2 and 3 are version 4 without the forwarding probes, the placements and the code
# hashes (version 2 without a neighbour or a schedule in its context either): read alike, their
# rounds all of one state.
READS = (2, 3, 4)
# What a record of rounds holds from version 4 on, and its probes' readings before and since.
FORWARDING = ("forward_loops", "forward_links", "short_loops", "short_links", "placement", "code")
READINGS = {2: 4, 3: 4, 4: 8}

UNITS = {
    "clocks": "time-stamp counter clocks of one execution of a row (the main program: the "
              "shortest of five executions of 10,000,002 transfers)",
    "counter_hz": "time-stamp counter clocks per second, measured against the system's "
                  "performance counter",
    "probes": "counter clocks of the chain probe's loops and of twice as many, then of the "
              "spread probe's spread_loops and twice as many (adds additions a loop), then of the "
              "long forwarding chain's forward_loops and twice as many (forward_links store, load "
              "and addition links a loop) and of the short one's short_loops and twice as many",
    "placement": "bytes: pad before the hot code, stack left above the rounds, input skipped; "
                 "addresses: where the stack, the input and the first line's code were",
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
    whole: neither an interrupt nor another process writing the same path leaves half a file.
    Made as any new file is, readable as the umask says (mkstemp's would be its owner's alone)."""
    while True:
        name = path.parent / f".{path.name}.{secrets.token_hex(4)}.tmp"
        try:
            os.close(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            return name
        except FileExistsError:
            continue


class WriteError(OSError):
    """A file could not be written (a full disk): the message names the file meant, not the
    temporary one that stood for it."""

    def __str__(self):
        return f"cannot write {self.filename}: {self.strerror}"


@contextlib.contextmanager
def writing(path):
    """A failure to write path, or the file that stands for it, as WriteError naming path."""
    try:
        yield
    except WriteError:
        raise
    except OSError as e:
        raise WriteError(e.errno, e.strerror or str(e), str(path)) from None


def dump(path, report):
    Path(path).write_text(json.dumps(report, separators=(",", ":")) + "\n", encoding="utf-8")


def write(path, report):
    write_together(Path(path).parent, {Path(path).name: lambda staged: dump(staged, report)},
                   settles=False)


def write_together(out, writers, then=None, settles=True):
    """Writes each file of writers, {name: function that writes a path}, into out: each to a file
    of its own first, then all put in place together with the signals held off, and then(), so
    that a reader finds all of them or none; once they are, the command is over (a signal is
    only noted) unless settles is false."""
    staged = {}
    try:
        for name, write_one in writers.items():
            with writing(out / name):
                staged[name] = temporary(out / name)
                write_one(staged[name])
        with held_off():
            for name, path in staged.items():
                with writing(out / name):
                    os.replace(path, out / name)
            if then:
                then()
            if settles:
                settle()
    finally:
        for path in staged.values():
            path.unlink(missing_ok=True)


def load(path, allow_partial=False):
    """The report in path, checked; ReportError if it cannot be read or used."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        report = decode(text)
    except (OSError, UnicodeDecodeError, ValueError) as e:
        raise ReportError(f"cannot read {path}: {e}") from None
    except RecursionError:
        raise ReportError(f"cannot read {path}: nested too deep for a report") from None
    try:
        if NOT_TEXT.search(text):
            _text(report, [])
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


class Written(float):
    """A number written with a fraction or an exponent (0.0, 1e3): never an integer, whatever its
    value, as this program writes every count and index without one. JSON Schema takes 0.0 for
    an integer, and the validator asks is_integer() of it; a count so read would fail where it
    indexes a list, far from the field."""

    def is_integer(self):
        return False


# String escapes that may stand for what no text of a report holds: half a surrogate pair, which
# no UTF-8 output can hold, and control characters but tab and line end, which would garble a
# table, a terminal and the chart's XML. (A file can write them no other way.)
NOT_TEXT = re.compile(r"\\(u[dD][89a-fA-F]|u000[0-8b-fB-F]|u001|u007[fF]|[bfr])")
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")


def decode(text):
    def real(number):
        value = Written(number)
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
        return f"expected {words} {expected if isinstance(expected, int) else f'{expected:.15g}'}, found {_show(found)}"
    if "description" in schema:
        return f"expected {schema['description']}, found {_show(found)}"
    return error.message.split(" ", 1)[-1]


def _fail(where, what):
    raise ReportError(f"{where}: {what}")


def _place(path):
    text = "".join(f"[{step}]" if isinstance(step, int) else f".{step}" for step in path).lstrip(".")
    return text or "the file"


def _text(value, path):
    """Fails at the first string or name that is not text: half a surrogate pair, or a control
    character other than tab and line end."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            _fail(_place(path), f"expected text, found {_show(value)} (half a surrogate pair)")
        if CONTROL.search(value):
            _fail(_place(path), f"expected text, found {_show(value)} (a control character)")
    elif isinstance(value, dict):
        for key, item in value.items():
            _text(key, path)
            _text(item, path + [key])
    elif isinstance(value, list):
        for k, item in enumerate(value):
            _text(item, path + [k])


def _consistent(report):
    """What the schema cannot say: the parts of a record refer to each other, rows come in the
    main program's order, and a finished report has every run its context planned."""
    context = report["context"]
    if report["version"] >= 4:
        for key in ("lines", "placements"):
            if key not in context:
                _fail(f"context.{key}", f"missing from a version {report['version']} report")
    neighbour = context.get("neighbour")
    if neighbour:
        low, high = neighbour["stretch_ms"]
        if low > high:
            _fail("context.neighbour.stretch_ms", f"from {low:g} to {high:g} ms, its ends the wrong way round")
        done = neighbour["done"]
        if done and done["busy_seconds"] > done["seconds"]:
            _fail("context.neighbour.done",
                  f"busy {done['busy_seconds']:g} s of {done['seconds']:g} s")
    for name, configuration in report["configurations"].items():
        where = f"configurations.{name}"
        for k, run in enumerate(configuration["programs"]):
            for j, (row, expected) in enumerate(zip(run["rows"], ROW_IDS)):
                if row["row"] != expected:
                    _fail(f"{where}.programs[{k}].rows[{j}].row",
                          f"expected {expected!r}, found {_show(row['row'])}")
        for k, record in enumerate(configuration["rounds"]):
            _record(record, f"{where}.rounds[{k}]", report["version"], context.get("placements"))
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


def _record(record, where, version, placements):
    lines, series, probes = record["lines"], record["series"], record["probes"]
    for key in FORWARDING:
        if (key in record) != (version >= 4):
            _fail(f"{where}.{key}", f"{'missing from' if version >= 4 else 'not in'} a version {version} record")
    for k, probe in enumerate(probes):
        if len(probe) != READINGS[version]:
            _fail(f"{where}.probes[{k}]", f"{len(probe)} readings, where a version {version} "
                                          f"probe has {READINGS[version]}")
    placement = record.get("placement")
    if placement is not None:
        if placements is None or placement["cell"] >= len(placements):
            _fail(f"{where}.placement.cell", f"no placement {placement['cell']} in the context")
        for key in ("pad", "stack", "data"):
            if placement[key] != placements[placement["cell"]][key]:
                _fail(f"{where}.placement.{key}", f"{placement[key]}, where the context's "
                                                  f"placement {placement['cell']} has {placements[placement['cell']][key]}")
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
