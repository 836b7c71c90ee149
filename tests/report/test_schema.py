import contextlib
import copy
import errno
import gzip
import hashlib
import io
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from unittest import mock

from report import cli, compare, figures, markdown, schema, summary
from tests.report.helpers import GNU, MS, captured_report, make_report

ROOT = Path(__file__).resolve().parents[2]


def damaged(change):
    report = make_report(runs=1)
    change(report)
    return report


def rounds(report):
    return report["configurations"][GNU]["rounds"][0]


def manifest(report):
    return report["configurations"][GNU]["manifest"]


class Validation(unittest.TestCase):
    def test_every_damage_is_one_line_naming_the_field(self):
        cases = [
            # (what, damage, words of the message)
            ("no version", lambda r: r.pop("version"), ["no 'version'"]),
            ("another version", lambda r: r.update(version=1), ["reads version 5", "version 1"]),
            ("another format", lambda r: r.update(format="nanobench"), ["not a corobench report"]),
            ("a value as a string",
             lambda r: r["configurations"][GNU]["programs"][0]["rows"][0].update(x="10000000"),
             [f"configurations.{GNU}.programs[0].rows[0].x", "expected an integer", '"10000000"']),
            ("clocks as a string",
             lambda r: r["configurations"][GNU]["programs"][0]["rows"][2].update(clocks="5"),
             ["rows[2].clocks", "expected an integer"]),
            ("a row out of place",
             lambda r: r["configurations"][GNU]["programs"][0]["rows"][0].update(row="coro1"),
             ["rows[0].row", "expected 'lambda'"]),
            ("a counter frequency as a list", lambda r: rounds(r).update(counter_hz=[[2e9]]),
             ["counter_hz[0]", "expected a number"]),
            ("a counter frequency of zero", lambda r: rounds(r).update(counter_hz=[0]),
             ["counter_hz[0]", "expected at least 1000000, found 0"]),
            ("a counter frequency missing", lambda r: rounds(r).pop("counter_hz"), ["no 'counter_hz'"]),
            ("a probe of three readings", lambda r: rounds(r)["probes"].__setitem__(1, [1, 2, 3]),
             ["probes[1]", "expected at least 4 entries"]),
            ("a probe without its forwarding chains", lambda r: rounds(r)["probes"].__setitem__(1, [1, 2, 3, 4]),
             ["probes[1]", "4 readings, where the manifest names 8"]),
            ("a record without the forwarding probe's sizes", lambda r: rounds(r).pop("short_links"),
             ["short_links", "missing from a record whose probes have 8 readings"]),
            ("a manifest of four readings with records of eight",
             lambda r: manifest(r)["probe"].update(readings=manifest(r)["probe"]["readings"][:4]),
             ["forward_loops", "not in a record whose probes have 4 readings"]),
            ("a placement the context does not have", lambda r: rounds(r)["placement"].update(cell=8),
             ["placement.cell", "no placement 8 in the context"]),
            ("a run at a placement other than its cell's", lambda r: rounds(r)["placement"].update(stack=16),
             ["placement.stack", "16, where the context's placement 0 has 0"]),
            ("a code hash that is not one", lambda r: rounds(r)["code"].update(lambda_="x"),
             ["code", "lambda_"]),
            ("a report without the placements its runs were at", lambda r: r["context"].pop("placements"),
             ["placement.cell", "no placement 0 in the context"]),
            ("a main program with a row more than its manifest",
             lambda r: manifest(r)["rows"].pop(), ["programs[0].rows", "8 rows, where the manifest has 7"]),
            ("a row its manifest does not have", lambda r: manifest(r)["rows"][3].update(id="coro9"),
             ["programs[0].rows[3].row", "expected 'coro9'"]),
            ("a manifest whose control is not one of its lines",
             lambda r: manifest(r)["control"].update(line="nothing"),
             [f"configurations.{GNU}.manifest.control.line", "not in its lines"]),
            ("a row it runs whose floor is not among its lines",
             lambda r: manifest(r)["rows"][0].update(floor=["nothing"]),
             ["manifest.rows[0].floor", "not in its lines"]),
            ("a manifest with a label wider than its labels", lambda r: manifest(r)["rows"][0].update(label="x" * 18),
             ["manifest.rows[0].label", "wider than the label width of 17"]),
            ("another configuration's manifest", lambda r: manifest(r).update(configuration=MS),
             ["manifest.configuration", f"the manifest of \"{MS}\""]),
            ("a manifest without its limits", lambda r: manifest(r).pop("limits"), ["manifest", "no 'limits'"]),
            ("a round of an unknown series", lambda r: rounds(r)["rounds"][0].__setitem__(0, 99),
             ["rounds[0]", "no series of this index"]),
            ("a round past the last probe", lambda r: rounds(r)["rounds"][0].__setitem__(1, 10 ** 6),
             ["rounds[0]", "no probes before and after it"]),
            ("a round short of an execution", lambda r: rounds(r)["rounds"][0].pop(), ["expected 4 executions"]),
            ("a series of an undeclared line", lambda r: rounds(r)["series"][0]["b"].append("nothing"),
             ["series[0].b", "not declared"]),
            ("timed as a string", lambda r: r["configurations"][GNU].update(timed="yes"),
             ["timed", "true or false"]),
            ("no context", lambda r: r.pop("context"), ["no 'context'"]),
            ("not an object", lambda r: r.clear() or r.update(format=schema.FORMAT, version=5, kind="full",
                                                               complete=True, context=[], configurations={}),
             ["context", "expected an object"]),
        ]
        for what, change, words in cases:
            with self.subTest(what), self.assertRaises(schema.ReportError) as caught:
                schema.validate(damaged(change))
            message = str(caught.exception)
            self.assertNotIn("\n", message)
            for word in words:
                self.assertIn(word, message, what)

    def test_a_row_the_configuration_leaves_out_may_name_a_floor_it_does_not_build(self):
        report = make_report(runs=1)
        rows = report["configurations"][GNU]["manifest"]["rows"]
        left_out = next(row for row in rows if not row["run"])
        left_out["floor"] = ["a-floor-of-another-configuration"]
        schema.validate(report)

    def test_a_whole_report_passes_and_survives_a_round_trip(self):
        report = make_report()
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "report.json"
            # Another writer's temporary file in the way: each write has a file of its own.
            (Path(directory) / "report.json.tmp").mkdir()
            schema.write(directory, report)
            self.assertEqual(schema.load(path), report)
            self.assertEqual(schema.load(directory), report)
            self.assertEqual(sorted(p.name for p in Path(directory).iterdir()),
                             ["report.json", "report.json.tmp", "rounds.json.gz"])

    def test_report_json_is_the_answer_json_alone_reads_and_the_rounds_are_apart(self):
        report = make_report()
        with tempfile.TemporaryDirectory() as directory:
            schema.write(directory, report)
            text = (Path(directory) / "report.json").read_text()
            answer = json.loads(text)
            rounds = json.loads(gzip.decompress((Path(directory) / "rounds.json.gz").read_bytes()))
        # Pretty-printed, every configuration's figures in it and no sample.
        self.assertGreater(text.count("\n"), 100)
        self.assertNotIn('"counter_hz": [', text)
        gnu = answer["configurations"][GNU]
        self.assertEqual(list(gnu["figures"]["rows"]), [row["id"] for row in gnu["manifest"]["rows"]])
        coro1 = gnu["figures"]["rows"]["coro1"]
        self.assertLess(coro1["ratio"]["low"], coro1["ratio"]["median"])
        self.assertRegex(coro1["verdict"], r"above its floor")
        self.assertEqual(gnu["figures"]["rows"]["coro1-setjmp"]["verdict"], "not run")
        self.assertAlmostEqual(coro1["ns"]["median"], coro1["clocks"]["median"] / 2, places=3)  # at 2 GHz
        self.assertIsNotNone(gnu["control"]["resolution"])
        self.assertEqual(answer["configurations"]["corobench-gnu-x86"]["figures"], {"rows": {}, "lines": {}})
        self.assertEqual(answer["rounds"]["file"], "rounds.json.gz")
        self.assertEqual(len(rounds["configurations"][GNU]["rounds"]), 8)
        self.assertEqual(set(answer["host"]), set(schema.SCHEMA["definitions"]["host"]["required"]))

    def test_a_report_of_more_than_a_day_of_rounds_reads_back(self):
        # run takes up to a day of rounds a pass, so --seconds shared by passes may exceed a day.
        report = make_report()
        report["context"]["round_seconds"] = 2 * 86400.0
        with tempfile.TemporaryDirectory() as directory:
            schema.write(directory, report)
            self.assertEqual(schema.load(directory)["context"]["round_seconds"], 2 * 86400.0)

    def test_an_unfinished_report_is_read_only_when_asked_for(self):
        report = make_report()
        report["complete"] = False
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "report.partial.json"
            schema.write(directory, report, partial=True)
            self.assertEqual(sorted(p.name for p in Path(directory).iterdir()),
                             ["report.partial.json", "rounds.partial.json.gz"])
            with self.assertRaises(schema.ReportError):
                schema.load(path)
            self.assertEqual(schema.load(path, allow_partial=True), report)


RAW = "\u0000raw\u0000"  # stands in a report for text that json.dumps will not write
# Text a report may hold that means something else to a table, a chart or a terminal.
ODD_TEXT = ("library $\\bogus{$ switch:", "$x^2$ and \\n", "<b>&amp; | ` * _ 中文 😀",
            "", "two\nlines", "x" * 2000)


def text_of(report, raw=""):
    """The report as JSON, with the one value set to RAW written as the raw text."""
    return json.dumps(report).replace(json.dumps(RAW), raw)


def write_text(directory, report, raw="", made=None):
    """A report's two files of the report held in memory, with the one value set to RAW written
    as the raw text in whichever holds it; its figures those of `made`, the report undamaged.
    A report given as text is report.json's whole text. The report's report.json."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    if isinstance(report, str):
        (directory / "report.json").write_bytes(report.encode("utf-8", errors="surrogateescape"))
        return directory / "report.json"
    answer, rounds = schema.split(report)
    if made:
        answer["host"] = made["host"]
        for name, found in made["configurations"].items():
            if isinstance(answer["configurations"], dict) and isinstance(answer["configurations"].get(name), dict):
                answer["configurations"][name].update(found)
    data = gzip.compress(text_of(rounds, raw).encode("utf-8", errors="surrogateescape"))
    (directory / "rounds.json.gz").write_bytes(data)
    answer["rounds"] = {"file": "rounds.json.gz", "sha256": hashlib.sha256(data).hexdigest()}
    (directory / "report.json").write_bytes(text_of(answer, raw).encode("utf-8", errors="surrogateescape"))
    return directory / "report.json"


def at(report, path):
    for step in path[:-1]:
        report = report[step]
    return report


def place(path):
    """A field's place as the messages name it."""
    text = "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in path).lstrip(".")
    return text or "the file"


def exists(report, field):
    """Whether a place named as the messages name it is in the report."""
    here = report
    for key, index in re.findall(r"([^.\[\]]+)|\[(\d+)\]", field):
        try:
            here = here[int(index)] if index else here[key]
        except (KeyError, IndexError, TypeError):
            return False
    return True


def run_command(*arguments):
    """cli.main in this process: (exit status, standard error); an exception that escapes it
    fails the test that called it."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
        status = cli.main([str(a) for a in arguments])
    return status, err.getvalue()


class MalformedFiles(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = Path(directory.name)
        report = make_report()
        self.made = figures.of(report, summary.summarize(report))
        self.good = write_text(self.directory / "good", report, made=self.made)

    def test_every_file_users_met_is_one_line_and_status_1_from_render_and_compare(self):
        def change(path, value):
            def changed():
                report = make_report()
                at(report, path)[path[-1]] = value
                return report, raw
            raw = value if isinstance(value, str) and value.startswith("raw:") else ""
            if raw:
                raw, value = raw[4:], RAW
            return changed

        record = ["configurations", GNU, "rounds", 0]
        where = f"configurations.{GNU}.rounds[0]"
        cases = [
            # (what, the file's text, words of the message)
            ("an integer of 5000 digits", change(record + ["rounds", 0, 2], "raw:" + "9" * 5000),
             [f"{where}.rounds[0][2]", "expected an integer", "(5000 characters)"]),
            ("nested 100,000 deep",
             lambda: '{"format": "corobench-report", "version": 2, "context": ' + "[" * 100000
             + "]" * 100000 + "}", ["nested too deep"]),
            ("compilers as a string", change(["context", "compilers"], "gcc"),
             ["context.compilers", "expected an object", '"gcc"']),
            ("compilers as a list", change(["context", "compilers"], ["gcc"]),
             ["context.compilers", "expected an object"]),
            ("passes as a string", change(["context", "passes"], "8"),
             ["context.passes", "expected an integer", '"8"']),
            ("processor as an object", change(["context", "processor"], {"name": "x"}),
             ["context.processor", "expected a string"]),
            ("an infinite counter frequency", change(record + ["counter_hz", 0], "raw:Infinity"),
             [f"{where}.counter_hz[0]", "expected a number, found Infinity"]),
            ("NaN as a counter frequency", change(record + ["counter_hz", 0], "raw:NaN"),
             [f"{where}.counter_hz[0]", "found NaN"]),
            ("a counter frequency beyond a float", change(record + ["counter_hz", 0], "raw:1e400"),
             [f"{where}.counter_hz[0]", "found 1e400"]),
            ("negative ticks", change(record + ["rounds", 0, 3], -5),
             [f"{where}.rounds[0][3]", "expected at least 1, found -5"]),
            ("zero ticks", change(record + ["rounds", 0, 3], 0), [f"{where}.rounds[0][3]", "at least 1"]),
            ("a negative probe", change(record + ["probes", 2, 1], -1), [f"{where}.probes[2][1]", "at least 1"]),
            ("a round shorter than its series", change(record + ["rounds", 0], [0, 0, 5, 5, 5]),
             [f"{where}.rounds[0]", "expected 4 executions of 'lambda', found 3"]),
            ("series not a list", change(record + ["series"], {"id": "lambda"}),
             [f"{where}.series", "expected a list"]),
            ("main clocks of 0", change(["configurations", GNU, "programs", 0, "rows", 0, "clocks"], 0),
             [f"configurations.{GNU}.programs[0].rows[0].clocks", "at least 1"]),
            ("no configuration", change(["configurations"], {}), ["configurations", "at least one entry"]),
            ("a field the format does not have", change(record + ["extra"], 1),
             [where, "does not have", '"extra"']),
            ("a finished report short of a run", change(["configurations", MS, "rounds"], []),
             [f"configurations.{MS}.rounds", "0 runs where its context planned 8"]),
            ("cut short", lambda: text_of(schema.split(make_report())[0])[:5000], ["cannot read", "line 1 column"]),
            ("not UTF-8", lambda: "\udcff", ["cannot read"]),
            ("not a report at all", lambda: "[1, 2]", ["not a corobench report", "expected an object"]),
            # Integers written as floats pass as JSON Schema integers, and then index lists.
            ("a round's series index as a float", change(record + ["rounds", 0, 0], "raw:0.0"),
             [f"{where}.rounds[0][0]", "expected an integer, found 0.0"]),
            ("a round's probe index as a float", change(record + ["rounds", 3, 1], "raw:3.0"),
             [f"{where}.rounds[3][1]", "expected an integer, found 3.0"]),
            ("a count in an exponent", change(record + ["loops"], "raw:5e3"),
             [f"{where}.loops", "expected an integer, found 5000.0"]),
            ("half a surrogate pair", change(["context", "processor"], 'raw:"\\ud800 cpu"'),
             ["context.processor", "expected text", "half a surrogate pair"]),
            ("half a surrogate pair in a name", change(["context", "compilers"], 'raw:{"gcc\\udc00": "12"}'),
             ["context.compilers", "half a surrogate pair"]),
            ("a control character", change(record + ["lines", "lambda", "label"], 'raw:"lambda:\\u001b[31m"'),
             [f"{where}.lines.lambda.label", "a control character"]),
            ("a counter of no frequency", change(record + ["counter_hz", 1], 5e-324),
             [f"{where}.counter_hz[1]", "expected at least 1000000, found 5e-324"]),
            ("a counter beyond any", change(record + ["counter_hz", 0], 1e13),
             [f"{where}.counter_hz[0]", "expected at most 100000000000"]),
            ("cores beyond any machine", change(["context", "cores"], "raw:1e300"),
             ["context.cores", "a count of cores from 1 to 65536"]),
            ("cores beyond any machine, in digits", change(["context", "cores"], 10 ** 30),
             ["context.cores", "a count of cores from 1 to 65536"]),
            ("a neighbour's stretches the wrong way round",
             change(["context", "neighbour"], {"busy": 0.5, "stretch_ms": [200, 5], "work": "mixed",
                                               "memory_mib": 64, "seed": 1, "done": None}),
             ["context.neighbour.stretch_ms", "the wrong way round"]),
            ("a neighbour busy longer than it ran",
             change(["context", "neighbour"], {"busy": 0.5, "stretch_ms": [5, 200], "work": "mixed",
                                               "memory_mib": 64, "seed": 1,
                                               "done": {"seconds": 10, "busy_seconds": 11, "stretches": 5}}),
             ["context.neighbour.done", "busy 11 s of 10 s"]),
            ("a schedule of ages", change(["context", "schedule"], {
                "goal": 0.02, "cap_seconds": 540, "seconds": 1e300, "stopped": "cap",
                "passes": {GNU: 8, MS: 8}, "short": []}), ["context.schedule.seconds", "at most 100000000"]),
        ]
        for what, text, words in cases:
            with self.subTest(what):
                made = text()
                bad = write_text(self.directory / what.replace(" ", "-"), *((made,) if isinstance(made, str) else made),
                                 made=self.made).parent
                for command in (["render", bad, "--out", self.directory / "out"],
                                ["compare", self.good, bad], ["compare", bad, self.good]):
                    status, err = run_command(*command)
                    self.assertEqual(status, 1, command)
                    self.assertEqual(len(err.strip().splitlines()), 1, err)
                    self.assertTrue(err.startswith("report: ") and str(bad) in err, err)
                    for word in words:
                        self.assertIn(word, err)
                self.assertFalse((self.directory / "out").exists())

    def test_generated_mutations_of_a_real_report_never_escape_and_name_the_field(self):
        # The captured outputs of both x86-64 programs, cut to their first rounds so that each
        # mutation reads, summarizes and compares quickly.
        real = captured_report()
        for name in (GNU, MS):
            record = real["configurations"][name]["rounds"][0]
            record["rounds"] = record["rounds"][:12]
            record["probes"] = record["probes"][:max(r[1] for r in record["rounds"]) + 2]
        made = figures.of(real, summary.summarize(real))
        good = write_text(self.directory / "real", real, made=made)
        maps = {"configurations", "lines", "compilers", "units"}  # keyed by ids: one entry stands for all

        def fields(value, path):
            yield path, value
            if isinstance(value, dict):
                for key in list(value)[:1] if path and path[-1] in maps else value:
                    yield from fields(value[key], path + [key])
            elif isinstance(value, list) and value:
                # A manifest's rows, lines and failures are alike: the first and the last stand for all.
                whole = len(value) <= (1 if "manifest" in path else 8)
                for k in range(len(value)) if whole else (0, len(value) - 1):
                    yield from fields(value[k], path + [k])

        def mutations(value):
            kinds = {str: "text", int: 7, float: 2.5, bool: True, type(None): None, list: [], dict: {}}
            for kind, other in kinds.items():
                if type(value) is not kind and not (kind is float and type(value) is int):
                    yield f"type {kind.__name__}", other, ""
            if type(value) is int:
                yield "written as a float", RAW, f"{value}.0"
            if type(value) in (int, float):
                yield from (("negative", -value or -1, ""), ("zero", 0, ""), ("huge", 10 ** 30, ""),
                            ("huge float", 1e300, ""), ("tiny", RAW, "5e-324"),
                            ("NaN", RAW, "NaN"), ("infinite", RAW, "-Infinity"),
                            ("beyond a float", RAW, "1e999"), ("5000 digits", RAW, "1" * 5000))
            if isinstance(value, str):
                yield from ((f"odd text {k}", text, "") for k, text in enumerate(ODD_TEXT))
                yield from (("half a surrogate pair", RAW, '"\\udfff"'),
                            ("a control character", RAW, '"x\\u0000y"'))
            if isinstance(value, list) and value:
                yield from (("emptied", [], ""), ("shortened", value[:-1], ""))

        tried = refused = 0
        for path, value in list(fields(real, [])):
            if not path:
                continue
            for what, other, raw in mutations(value):
                mutated = copy.deepcopy(real)
                at(mutated, path)[path[-1]] = other
                bad = write_text(self.directory / "mutated", mutated, raw, made)
                tried += 1
                with self.subTest(path=path, mutation=what):
                    try:
                        report = schema.load(bad)
                    except schema.ReportError as e:
                        refused += 1
                        message = str(e)
                        self.assertNotIn("\n", message)
                        self.assertTrue(message.startswith(str(bad.parent)), message)
                        field = message.split(": ")[1]
                        # The field itself or the value holding it; for a list cut short, or an id
                        # of the manifest, a field elsewhere that refers to it.
                        self.assertTrue(field in (place(path), place(path[:-1]))
                                        or ((what in ("emptied", "shortened") or path[-1] == "id")
                                            and exists(mutated, field)),
                                        f"{message} for {place(path)}")
                        continue
                    found = summary.summarize(report)
                    text = markdown.render(report, found)
                    # A number a machine cannot have would show as one (inf s, 0.0 MHz).
                    self.assertNotRegex(text, r"\b(inf|nan)\b|\b0\.0 MHz")
                    compare.render(compare.compare(schema.load(good), report), "real", "mutated")
        self.assertGreater(tried, 300)
        self.assertGreater(refused, tried / 2)

        # Odd text in every free-text field at once, drawn: the chart's texts and report.md as
        # written (the chart takes a few seconds, so once). The processor's name heads the chart,
        # the two lines set beside the rows are labelled in it.
        odd = copy.deepcopy(real)
        free = [path for path, value in fields(odd, []) if isinstance(value, str) and (
            path[-1] in ("wine", "commit", "x86_why", "stopped", "figure", "date")
            or path[-2:-1] in (["compilers"], ["units"]))]
        for k, path in enumerate(free):
            at(odd, path)[path[-1]] = ODD_TEXT[k % len(ODD_TEXT)]
        odd["context"]["processor"] = ODD_TEXT[0]
        for record in (r for c in odd["configurations"].values() for r in c["rounds"]):
            for k, line in enumerate(record["lines"].values()):
                line["label"] = ODD_TEXT[k % len(ODD_TEXT)]
            record["lines"]["cpp20-coroutine"]["label"] = ODD_TEXT[1]
            record["lines"]["library-switch"]["label"] = ODD_TEXT[2]
        bad = self.directory / "odd-report"
        schema.write(bad, odd)
        status, err = run_command("render", bad, "--out", self.directory / "odd")
        self.assertEqual((status, err.count("\n")), (0, 1), err)
        svg = ElementTree.parse(self.directory / "odd" / "report.svg").getroot()
        drawn = " ".join(svg.itertext())
        for text in ODD_TEXT[:3]:
            self.assertIn(text.split("\n")[0], drawn)


NO_SPACE = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def full_disk(name):
    """Path.write_text failing as on a full disk for the file that stands for `name`."""
    write_text = Path.write_text

    def write(path, *arguments, **keywords):
        if path.name.startswith(f".{name}."):
            raise NO_SPACE
        return write_text(path, *arguments, **keywords)
    return mock.patch.object(Path, "write_text", write)


@contextlib.contextmanager
def umask(mask):
    previous = os.umask(mask)
    try:
        yield
    finally:
        os.umask(previous)


class Render(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = Path(directory.name)
        self.json = self.directory / "report.json"
        schema.write(self.directory, make_report(runs=1, passes=6))
        self.out = self.directory / "out"

    def test_the_figures_are_made_again_from_the_rounds_and_written_with_them(self):
        # report.json's figures changed by hand: render makes them from the rounds again.
        answer = json.loads(self.json.read_text())
        answer["configurations"][GNU]["figures"]["rows"]["coro1"]["verdict"] = "made up"
        self.json.write_text(json.dumps(answer))
        status, err = run_command("render", self.json, "--out", self.out)
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(p.name for p in self.out.iterdir()),
                         ["report.json", "report.md", "report.svg", "rounds.json.gz"])
        again = json.loads((self.out / "report.json").read_text())
        self.assertRegex(again["configurations"][GNU]["figures"]["rows"]["coro1"]["verdict"], "above its floor")
        self.assertEqual((self.out / "rounds.json.gz").read_bytes(), (self.directory / "rounds.json.gz").read_bytes())
        self.assertEqual(schema.load(self.out), schema.load(self.directory))

    def test_report_md_and_svg_are_written_together_or_not_at_all(self):
        cases = [
            # (what fails, as what, the file the message names)
            ("the chart", mock.patch("report.chart.render", side_effect=NO_SPACE), "report.svg"),
            ("the tables", full_disk("report.md"), "report.md"),
            ("the chart, with text it cannot draw",
             mock.patch("report.chart.render", side_effect=ValueError("bad math")), None),
        ]
        for what, failure, named in cases:
            with self.subTest(what):
                self.out.mkdir(exist_ok=True)
                for name in ("report.md", "report.svg"):
                    (self.out / name).write_text("an older one")
                with failure:
                    if named is None:
                        with self.assertRaises(ValueError):
                            run_command("render", self.json, "--out", self.out)
                    else:
                        status, err = run_command("render", self.json, "--out", self.out)
                        self.assertEqual((status, err), (1, f"report: cannot write {self.out / named}: "
                                                            "No space left on device\n"))
                # Neither was replaced, and nothing of the attempt is left.
                self.assertEqual({p.name: p.read_text() for p in self.out.iterdir()},
                                 {"report.md": "an older one", "report.svg": "an older one"})

    def test_the_files_are_readable_as_the_umask_says(self):
        # The usual umask, under which other users read what a report is for.
        with umask(0o022):
            status, err = run_command("render", self.json, "--out", self.out)
        self.assertEqual(status, 0, err)
        for name in ("report.json", "rounds.json.gz", "report.md", "report.svg"):
            self.assertEqual(stat.S_IMODE((self.out / name).stat().st_mode), 0o644, name)


class Commands(unittest.TestCase):
    def run_command(self, *arguments, cwd=ROOT):
        return subprocess.run(["python3", "-m", "report", *map(str, arguments)], capture_output=True,
                              text=True, timeout=300, cwd=cwd)

    def test_a_python_without_the_modules_hands_over_to_debians_or_names_the_install_command(self):
        with tempfile.TemporaryDirectory() as directory:
            other = Path(directory) / "python3"
            other.write_text('#!/bin/sh\necho "again: $*"\n')
            other.chmod(0o755)
            cases = [
                # (where Debian's Python is, what this one does without fastjsonschema)
                (other, 0, "again: -m report compare", ""),
                (sys.executable, 1, "", "has no fastjsonschema; scripts/install-deps.sh report installs"),
                (Path(directory) / "none", 1, "", "has no fastjsonschema; scripts/install-deps.sh report"),
            ]
            code = ("import sys; sys.modules['fastjsonschema'] = None; from report import needs; "
                    "needs.DEBIAN = sys.argv[1]; needs.check(['-m', 'report', 'compare'])")
            for debian, status, out, err in cases:
                with self.subTest(str(debian)):
                    done = subprocess.run([sys.executable, "-c", code, str(debian)], cwd=ROOT,
                                          capture_output=True, text=True, timeout=120)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(done.stdout.strip(), out)
                    self.assertEqual(len(done.stderr.strip().splitlines()), 1 if err else 0, done.stderr)
                    self.assertIn(err, done.stderr)

    def test_python_m_report_runs_the_tool(self):
        done = self.run_command("--help")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("run", done.stdout)
        self.assertIn("compare", done.stdout)

    def test_render_writes_under_build_unless_told_otherwise_and_refuses_bad_input(self):
        with tempfile.TemporaryDirectory() as directory:
            good = Path(directory) / "report.json"
            schema.write(directory, make_report())
            bad = write_text(Path(directory) / "bad", damaged(lambda r: rounds(r).update(loops="5000")))
            out = Path(directory) / "out"
            done = self.run_command("render", good, "--out", out)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(p.name for p in out.iterdir()),
                             ["report.json", "report.md", "report.svg", "rounds.json.gz"])
            self.assertEqual(sorted(p.name for p in good.parent.iterdir()), ["bad", "out", "report.json", "rounds.json.gz"])
            done = self.run_command("render", bad, "--out", out)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr.strip().splitlines(),
                             [f"report: {bad.parent / 'rounds.json.gz'}: configurations.{GNU}.rounds[0].loops: "
                              'expected an integer, found "5000"'])
        default = [a for a in self.run_command("render", "--help").stdout.split() if "build" in a]
        self.assertIn("(build/render)", default)


if __name__ == "__main__":
    unittest.main()
