"""A report: what its two files hold, in which units, and the strict reading of them.

A report is a directory: report.json, the answer, which `json.load` alone reads (the context,
the host's state, each configuration's manifest and figures), and beside it rounds.json.gz, every
sample the figures were made from, so that the report can be redrawn and compared later;
report.json names it with its SHA-256. Rows and lines are keyed by stable ids; their labels are
for display. Held in memory, a report is report.json without its figures (they are made again
from the samples, never read back) with each configuration's runs (`programs`, `rounds`) put
in. The format is declared in report.schema.json beside this file; reading one checks both files
against it, and then what a schema cannot say, before any of it is used, so that a damaged or
foreign file ends in one line that names the file and the field, never in a traceback or in
figures made from the wrong kind of value."""

import contextlib
import gzip
import hashlib
import json
import math
import os
import re
import secrets
from pathlib import Path

import fastjsonschema

from report.signals import held_off, settle

FORMAT = "corobench-report"
VERSION = 5
ROUNDS_FORMAT = "corobench-rounds"
# The files of a finished report, and of one a run is still gathering.
REPORT, ROUNDS = "report.json", "rounds.json.gz"
PARTIAL, PARTIAL_ROUNDS = "report.partial.json", "rounds.partial.json.gz"
# What a configuration holds in rounds.json.gz, and what report.json gives of it, made from those.
RUNS = ("programs", "rounds")
DERIVED = ("figures", "control", "program")
# A record's sizes of the forwarding probes: there where the manifest names more than the chain's
# and the spread's four readings.
FORWARDING = ("forward_loops", "forward_links", "short_loops", "short_links")
CONVERT = "scripts/report-research convert"

UNITS = {
    "clocks": "time-stamp counter clocks of one execution of a row (the main program: the "
              "shortest of five executions of 10,000,002 transfers)",
    "counter_hz": "time-stamp counter clocks per second, measured against the system's "
                  "performance counter",
    "probes": "counter clocks of each reading of a probe, named by the manifest's probe.readings: "
              "the chain probe's loops and twice as many, then the spread probe's spread_loops and "
              "twice as many (adds additions a loop), then the long forwarding chain's forward_loops "
              "and twice as many (forward_links store, load and addition links a loop) and the short "
              "one's short_loops and twice as many",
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


def new_report(context, kind="full"):
    return {"format": FORMAT, "version": VERSION, "kind": kind, "units": UNITS, "complete": False,
            "error": None, "context": context, "configurations": {}}


def split(report):
    """(report.json's part of a report held in memory, without its figures; rounds.json.gz's)."""
    answer = {key: value for key, value in report.items() if key != "configurations"}
    configurations = report.get("configurations")
    if not isinstance(configurations, dict):
        # Not a report: report.json's validation says so.
        return dict(answer, configurations=configurations), {"format": ROUNDS_FORMAT, "version": VERSION,
                                                             "configurations": {}}
    answer["configurations"] = {name: {key: value for key, value in c.items() if key not in RUNS}
                                if isinstance(c, dict) else c for name, c in configurations.items()}
    rounds = {"format": ROUNDS_FORMAT, "version": VERSION,
              "configurations": {name: {key: c.get(key, []) for key in RUNS}
                                 for name, c in configurations.items() if isinstance(c, dict)}}
    return answer, rounds


def merge(answer, rounds):
    """A report held in memory from its two files' contents: the figures left out."""
    report = {key: value for key, value in answer.items() if key not in ("host", "rounds")}
    report["configurations"] = {
        name: {**{key: value for key, value in c.items() if key not in DERIVED},
               **rounds["configurations"].get(name, dict.fromkeys(RUNS, []))}
        for name, c in answer["configurations"].items()}
    return report


def compressed(rounds, level=9):
    """rounds.json.gz's bytes: the same for the same samples (no time stamp in them)."""
    return gzip.compress(json.dumps(rounds, separators=(",", ":")).encode("utf-8"), level, mtime=0)


def pretty(answer):
    """report.json's text: an entry a line, and on one line what holds no list or object of its
    own (an interval, a placement, a row's values) where it fits in WIDTH columns."""
    return _pretty(answer, 0) + "\n"


WIDTH = 100


def _pretty(value, depth):
    if not isinstance(value, (dict, list)) or not value:
        return json.dumps(value, ensure_ascii=False)
    items = list(value.items()) if isinstance(value, dict) else list(enumerate(value))
    show = (lambda key: json.dumps(key, ensure_ascii=False) + ": ") if isinstance(value, dict) else (lambda key: "")
    ends = "{}" if isinstance(value, dict) else "[]"
    if not any(isinstance(item, (dict, list)) and item for _, item in items):
        line = ends[0] + ", ".join(show(k) + _pretty(v, 0) for k, v in items) + ends[1]
        if depth + len(line) <= WIDTH:
            return line
    inner = " " * (depth + 1)
    return (ends[0] + "\n" + ",\n".join(inner + show(k) + _pretty(v, depth + 1) for k, v in items)
            + "\n" + " " * depth + ends[1])


def files(report, figures=None, partial=False):
    """{name: function that writes it} of the report's two files, report.json holding the
    figures (report/figures.py) where given; a partial report's under names of their own, quickly
    compressed, as a run rewrites them after every program."""
    name, rounds_name = (PARTIAL, PARTIAL_ROUNDS) if partial else (REPORT, ROUNDS)
    answer, rounds = split(report)
    data = compressed(rounds, 1 if partial else 9)
    if figures:
        # The host's state before the configurations, as a reader wants it.
        configurations = answer.pop("configurations")
        answer["host"] = figures["host"]
        answer["configurations"] = configurations
        for configuration, found in figures["configurations"].items():
            answer["configurations"][configuration].update(found)
    answer["rounds"] = {"file": rounds_name, "sha256": hashlib.sha256(data).hexdigest()}
    text = pretty(answer)
    return {rounds_name: lambda path: path.write_bytes(data),
            name: lambda path: path.write_text(text, encoding="utf-8")}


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


def write(out, report, figures=None, partial=False):
    """Writes the report's two files into out, together, without settling the command: a run's
    partial report after each program; a report a test or a conversion makes, a finished one with
    its figures, made here where they are not given."""
    if figures is None and report["complete"] and not partial:
        from report import figures as made, summary
        figures = made.of(report, summary.summarize(report))
    Path(out).mkdir(parents=True, exist_ok=True)
    write_together(Path(out), files(report, figures, partial), settles=False)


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
    """The report in path (its report.json, or the directory holding it), held in memory and
    checked; ReportError if either of its files cannot be read or used."""
    path = Path(path)
    if path.is_dir():
        path = path / REPORT
    answer = _read(path, lambda f: f.read_text(encoding="utf-8"))
    _check(path, answer, _VALIDATE)
    reference = answer["rounds"]
    rounds_path = path.parent / reference["file"]
    try:
        data = rounds_path.read_bytes()
    except OSError as e:
        raise ReportError(f"cannot read {rounds_path}: {e.strerror or e}") from None
    if hashlib.sha256(data).hexdigest() != reference["sha256"]:
        raise ReportError(f"{rounds_path}: not the file {path} was written with (its SHA-256 differs)")
    rounds = _read(rounds_path, lambda f: gzip.decompress(data).decode("utf-8"))
    _check(rounds_path, rounds, _VALIDATE_ROUNDS, ROUNDS_FORMAT)
    report = merge(answer, rounds)
    try:
        _files_agree(answer, rounds)
        _consistent(report)
    except ReportError as e:
        where = str(e).split(": ")[0]
        named = rounds_path if re.search(r"\.(rounds|programs)(\[|$)", where) else path
        raise ReportError(f"{named}: {e}") from None
    if not report["complete"] and not allow_partial:
        why = f" ({report['error']})" if report.get("error") else ""
        raise ReportError(f"{path} is from a run that did not finish{why}; "
                          "--partial uses what it gathered")
    return report


def _read(path, read):
    """The JSON in the file, as read(path) gives its text; ReportError naming the file."""
    try:
        text = read(path)
        found = decode(text)
    except (OSError, UnicodeDecodeError, ValueError, EOFError, gzip.BadGzipFile) as e:
        raise ReportError(f"cannot read {path}: {e}") from None
    except RecursionError:
        raise ReportError(f"cannot read {path}: nested too deep for a report") from None
    try:
        if NOT_TEXT.search(text):
            _text(found, [])
    except ReportError as e:
        raise ReportError(f"{path}: {e}") from None
    return found


def _check(path, document, validator, kind=FORMAT):
    try:
        _identify(document, kind)
        _validated(document, validator)
    except ReportError as e:
        raise ReportError(f"{path}: {e}") from None


def _files_agree(answer, rounds):
    """Both files of one report: the same configurations, a finished one with its figures."""
    for name, configuration in answer["configurations"].items():
        if name not in rounds["configurations"]:
            _fail(f"configurations.{name}", "no runs of it in the rounds file")
        if answer["complete"]:
            for key in DERIVED:
                if key not in configuration:
                    _fail(f"configurations.{name}", f"a finished report without its {key!r}")
    for name in rounds["configurations"]:
        if name not in answer["configurations"]:
            _fail(f"configurations.{name}.rounds", "runs of a configuration report.json does not have")
    if answer["complete"] and "host" not in answer:
        _fail("the file", "a finished report without its 'host'")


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
# A report held in memory names no rounds file; the rounds file and a manifest are definitions.
_VALIDATE_MEMORY = fastjsonschema.compile(dict(SCHEMA, required=[k for k in SCHEMA["required"] if k != "rounds"]))
_VALIDATE_ROUNDS = fastjsonschema.compile({"definitions": SCHEMA["definitions"], **SCHEMA["definitions"]["rounds_file"]})
# A manifest alone, under its name, so that a message names its fields as manifest.rows[0].
_VALIDATE_MANIFEST = fastjsonschema.compile({"definitions": SCHEMA["definitions"], "type": "object",
                                             "properties": {"manifest": {"$ref": "#/definitions/manifest"}}})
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
        manifest = configuration["manifest"]
        _manifest(manifest, f"{where}.manifest")
        if manifest["configuration"] != name:
            _fail(f"{where}.manifest.configuration", f"the manifest of {_show(manifest['configuration'])}")
        rows = [row["id"] for row in manifest["rows"]]
        for k, run in enumerate(configuration["programs"]):
            if len(run["rows"]) != len(rows):
                _fail(f"{where}.programs[{k}].rows", f"{len(run['rows'])} rows, where the manifest has {len(rows)}")
            for j, (row, expected) in enumerate(zip(run["rows"], rows)):
                if row["row"] != expected:
                    _fail(f"{where}.programs[{k}].rows[{j}].row",
                          f"expected {expected!r}, found {_show(row['row'])}")
        for k, record in enumerate(configuration["rounds"]):
            _record(record, f"{where}.rounds[{k}]", len(manifest["probe"]["readings"]), context.get("placements"))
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


def _manifest(manifest, where):
    """What the schema cannot say of a manifest: each row and line once, and every line its
    control, alternatives and the rows it runs name one of its own (a row it leaves out may
    name a floor it does not build)."""
    lines = {}
    for k, line in enumerate(manifest["lines"]):
        if line["id"] in lines:
            _fail(f"{where}.lines[{k}].id", f"a second line {line['id']!r}")
        lines[line["id"]] = line
    rows = set()
    for k, row in enumerate(manifest["rows"]):
        if row["id"] in rows:
            _fail(f"{where}.rows[{k}].id", f"a second row {row['id']!r}")
        rows.add(row["id"])
        if len(row["label"]) > manifest["output"]["label_width"]:
            _fail(f"{where}.rows[{k}].label", f"{_show(row['label'])}, wider than the label width "
                                              f"of {manifest['output']['label_width']}")
        for floor in row["floor"] if row["run"] else ():
            if floor not in lines:
                _fail(f"{where}.rows[{k}].floor", f"a line that is not in its lines: {_show(floor)}")
    for key in ("line", "floor"):
        if manifest["control"][key] not in lines:
            _fail(f"{where}.control.{key}", f"a line that is not in its lines: {_show(manifest['control'][key])}")
    for k, entry in enumerate(manifest["alternatives"]):
        if (entry if isinstance(entry, str) else entry["id"]) not in lines:
            _fail(f"{where}.alternatives[{k}]", f"a line that is not in its lines: {_show(entry)}")


def _record(record, where, readings, placements):
    lines, series, probes = record["lines"], record["series"], record["probes"]
    for key in FORWARDING:
        if (key in record) != (readings > 4):
            _fail(f"{where}.{key}", f"{'missing from' if readings > 4 else 'not in'} a record whose "
                                    f"probes have {readings} readings")
    for k, probe in enumerate(probes):
        if len(probe) != readings:
            _fail(f"{where}.probes[{k}]", f"{len(probe)} readings, where the manifest names {readings}")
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


def _identify(document, kind):
    what = "corobench report" if kind == FORMAT else "corobench rounds file"
    if not isinstance(document, dict):
        _fail("the file", f"not a {what} (expected an object, found {_show(document)})")
    for key in ("format", "version"):
        if key not in document:
            _fail("the file", f"not a {what} (no {key!r})")
    if document["format"] != kind:
        _fail("format", f"not a {what} ({_show(document['format'])})")
    if document["version"] != VERSION:
        older = kind == FORMAT and document["version"] in (2, 3, 4)
        _fail("version", f"this program reads version {VERSION}, the file is version "
                         f"{_show(document['version'])[:20]}"
                         + (f" (`{CONVERT} OLD.json OUTDIR` turns it into version {VERSION})" if older else ""))


def _validated(document, validator):
    try:
        validator(document)
    except fastjsonschema.JsonSchemaValueException as error:
        _fail(_where(document, error.path), _message(error))


def validate(report):
    """ReportError naming the first field that breaks the format, if any does, of a report held
    in memory."""
    _identify(report, FORMAT)
    answer, rounds = split(report)
    _validated(answer, _VALIDATE_MEMORY)
    _validated(rounds, _VALIDATE_ROUNDS)
    _consistent(report)


def check_manifest(manifest):
    """ReportError naming the first field of a manifest that it cannot be read by: the schema's
    manifest, then ids once each and every line it names one of its own."""
    _validated({"manifest": manifest}, _VALIDATE_MANIFEST)
    _manifest(manifest, "manifest")
