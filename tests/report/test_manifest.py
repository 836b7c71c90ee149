import json
import subprocess
import tempfile
import unittest
from pathlib import Path

from report import convert, manifest, schema
from report.summary import summarize
from tests.report.helpers import GNU, GNU32, MS, ROW_IDS, make_report, manifest_output
from tests.report.helpers import manifest as fake

RESEARCH = Path(__file__).resolve().parents[2] / "scripts" / "report-research"


class Reading(unittest.TestCase):
    def test_the_programs_output_reads_whole_or_is_refused_naming_why(self):
        self.assertEqual(manifest.parse(manifest_output(MS)), fake(MS))
        good = manifest_output()
        unknown = fake()
        unknown["rows"][2]["floor"] = ["nothing"]
        cases = [
            # (what, output, words of the message)
            ("no end line", good.rstrip("\r\n") + "\r\n", ["unreadable manifest", "no empty line"]),
            ("not JSON", "rows: 8\r\n\r\n", ["unreadable manifest"]),
            ("cut short", good[:200] + "\r\n\r\n", ["unreadable manifest"]),
            ("no rows", json.dumps(dict(fake(), rows=[])) + "\n\n", ["manifest.rows", "at least 1"]),
            ("a floor it does not list", json.dumps(unknown) + "\n\n", ["rows[2].floor", "'nothing'"]),
            ("a kind of row it does not know",
             json.dumps(dict(fake(), rows=[dict(fake()["rows"][0], kind="other")])) + "\n\n", ["rows[0].kind"]),
        ]
        for what, output, words in cases:
            with self.subTest(what), self.assertRaises(manifest.ManifestError) as caught:
                manifest.parse(output)
            for word in words:
                self.assertIn(word.replace("'", '"'), str(caught.exception).replace("'", '"'), what)

    def test_values_rows_and_alternatives_are_the_manifests(self):
        other = fake()
        other["values"] = {"works": 42, "not_run": 43, "failures": [{"value": -9, "meaning": "lost"}]}
        other["alternatives"] = ["library-switch", {"id": "cpp20-coroutine", "what": "a C++20 coroutine"}]
        cases = [(42, "ok (42)"), (43, "not run"), (-9, "lost (-9)"), (10000000, "wrong sum (10000000)"), (-1, "wrong sum (-1)")]
        for x, meaning in cases:
            with self.subTest(x):
                self.assertEqual(manifest.meaning(x, other), meaning)
        self.assertEqual(manifest.meaning(7, other, works=7), "ok (7)")
        self.assertEqual(manifest.alternatives(other), {"library-switch": None, "cpp20-coroutine": "a C++20 coroutine"})
        renamed = fake()
        renamed["rows"] = [dict(renamed["rows"][1], label="std::function:"), renamed["rows"][0]]
        self.assertEqual(manifest.union([renamed, fake()]), ROW_IDS[1::-1] + ROW_IDS[2:])
        self.assertEqual(manifest.labels(renamed)["lambda-std-function"], "std::function:")


def older(version):
    """A report of an older version, as the tool of its time wrote it: no manifest; version 3's
    probes of four readings, without placements or the code's hashes."""
    report = make_report({GNU: True, MS: True, GNU32: False}, passes=6)
    report["version"] = version
    del report["kind"]
    for c in report["configurations"].values():
        del c["manifest"]
        if version < 4:
            for record in c["rounds"]:
                for key in ("forward_loops", "forward_links", "short_loops", "short_links", "placement", "code"):
                    del record[key]
                record["probes"] = [p[:4] for p in record["probes"]]
    if version < 4:
        for key in ("lines", "placements"):
            del report["context"][key]
    return report


class Conversion(unittest.TestCase):
    def test_an_older_report_keeps_its_runs_and_gains_its_manifest(self):
        for version, readings in ((2, 4), (3, 4), (4, 8)):
            with self.subTest(version), tempfile.TemporaryDirectory() as directory:
                old = older(version)
                path = Path(directory) / "old.json"
                path.write_text(json.dumps(old))
                convert.convert(path, Path(directory) / "new")
                new = schema.load(Path(directory) / "new")
                self.assertEqual(new["version"], 5)
                for name, c in old["configurations"].items():
                    found = new["configurations"][name]
                    self.assertEqual((found["programs"], found["rounds"]), (c["programs"], c["rounds"]))
                    m = found["manifest"]
                    self.assertEqual((m["configuration"], m["processor"]), (name, name[-3:]))
                    self.assertEqual([row["id"] for row in m["rows"]], ROW_IDS)
                    self.assertEqual(len(m["probe"]["readings"]), readings)
                gnu = new["configurations"][GNU]["manifest"]
                rows = {row["id"]: row for row in gnu["rows"]}
                # The floors its series paired the rows with; a row it never ran, not run.
                self.assertEqual(rows["coro2b"]["floor"], ["coro1", "copies-coro2b"])
                self.assertEqual((rows["coro1"]["run"], rows["coro1-setjmp"]["floor"]), (True, []))
                roles = {line["id"]: line["role"] for line in gnu["lines"]}
                self.assertEqual([roles[k] for k in ("coro1", "pair-switches", "indirect-call-copy", "cpp20-coroutine",
                                                     "sweep-k64")],
                                 ["row", "floor", "control", "alternative", "investigation"])
                # Its figures are those the rounds give, as for any report.
                figures = json.loads((Path(directory) / "new" / "report.json").read_text())
                ratio = figures["configurations"][GNU]["figures"]["rows"]["coro1"]["ratio"]["median"]
                self.assertAlmostEqual(ratio, summarize(new).configurations[GNU].pairs["coro1"].ratio.median, places=4)

    def test_the_command_converts_once_and_refuses_what_is_not_an_older_report(self):
        with tempfile.TemporaryDirectory() as directory:
            old = Path(directory) / "old.json"
            old.write_text(json.dumps(older(4)))
            schema.write(Path(directory) / "five", make_report())
            cases = [
                # (the file, exit status, words of the one line)
                (old, 0, "holds"),
                (Path(directory) / "five" / "report.json", 1, "not a corobench report of version 2 to 4"),
                (Path(directory) / "none.json", 1, "cannot read"),
            ]
            for path, status, words in cases:
                with self.subTest(path.name):
                    done = subprocess.run([str(RESEARCH), "convert", str(path), str(Path(directory) / "out")],
                                          capture_output=True, text=True, timeout=300)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertIn(words, done.stderr)
            self.assertEqual(sorted(p.name for p in (Path(directory) / "out").iterdir()),
                             ["report.json", "rounds.json.gz"])


class Commands(unittest.TestCase):
    def test_the_research_commands_are_apart_from_the_users(self):
        report = subprocess.run([str(RESEARCH.with_name("report")), "--help"], capture_output=True, text=True, timeout=120)
        research = subprocess.run([str(RESEARCH), "--help"], capture_output=True, text=True, timeout=120)
        self.assertEqual((report.returncode, research.returncode), (0, 0), report.stderr + research.stderr)
        commands = lambda text: text.split("{", 1)[1].split("}", 1)[0].split(",")  # noqa: E731
        self.assertEqual(commands(report.stdout), ["run", "render", "compare"])
        self.assertEqual(commands(research.stdout), ["rates", "estimators", "convert"])
        done = subprocess.run(["/usr/bin/python3", "-m", "report.research", "--help"], capture_output=True, text=True,
                              timeout=120, cwd=RESEARCH.parents[1])
        self.assertEqual(done.stdout, research.stdout.replace("report-research", "report-research"))


if __name__ == "__main__":
    unittest.main()
