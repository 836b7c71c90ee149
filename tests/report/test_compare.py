import json
import subprocess
import tempfile
import unittest
from pathlib import Path

from report.compare import compare
from tests.report.helpers import report_of, sample

GNU, GNU32, MS = "corobench-gnu-x64", "corobench-gnu-x86", "corobench-ms-x64"
SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "report"


def runs(configuration, row, per_transfer):
    return [sample(configuration, row, per, run=run) for run, per in enumerate(per_transfer, 1)]


def verdicts(old, new):
    records, _, _ = compare({"samples": old}, {"samples": new})
    return {(r["configuration"], r["row"]): r for r in records}


class Compare(unittest.TestCase):
    def test_a_change_is_real_only_where_the_ranges_do_not_overlap(self):
        cases = [
            # (what, OLD runs, NEW runs, verdict)
            ("ranges overlap", [10, 11, 14], [12, 13, 15], "same (ranges overlap)"),
            ("ranges touch", [10, 11, 12], [12, 13, 14], "same (ranges overlap)"),
            ("new range above", [10, 11, 12], [12.5, 13, 20], "CHANGED: slower"),
            ("new range below", [10, 11, 12], [7, 8, 9.5], "CHANGED: faster"),
        ]
        for what, old, new, verdict in cases:
            with self.subTest(what):
                record = verdicts(runs(GNU, "coro1:", old), runs(GNU, "coro1:", new))[GNU, "coro1:"]
                self.assertEqual(record["verdict"], verdict)
                self.assertEqual((float(record["old"]), float(record["new"])), (old[1], new[1]))
                self.assertAlmostEqual(record["ratio"], new[1] / old[1])

    def test_values_alone_count_where_there_is_no_time(self):
        cases = [
            # (what, configuration, OLD value, NEW value, OLD, NEW, verdict)
            ("32-bit, same value", GNU32, 10000000, 10000000, "ok", "ok", "unchanged"),
            ("32-bit, now failing", GNU32, 10000000, -2, "ok", "stack slice larger than the save area (-2)", "changed"),
            ("x86-64, now failing", GNU, 10000000, 1, "ok", "consumer did not finish (1)", "changed"),
            ("x86-64, not run in both", GNU, 99999999, 99999999, "not run", "not run", "unchanged"),
        ]
        for what, configuration, old, new, old_text, new_text, verdict in cases:
            with self.subTest(what):
                clocks = None if configuration == GNU32 else 5
                record = verdicts([sample(configuration, "coro2b:", clocks, old)],
                                  [sample(configuration, "coro2b:", clocks, new)])[configuration, "coro2b:"]
                self.assertEqual((record["old"], record["new"], record["verdict"]), (old_text, new_text, verdict))
                self.assertIsNone(record["ratio"])

    def test_what_only_one_report_has_is_listed(self):
        old = runs(GNU, "lambda:", [4]) + runs(MS, "lambda:", [6])
        new = runs(GNU, "lambda:", [4]) + [sample(GNU, "new line:", 9, program="reference")]
        records, only_old, only_new = compare({"samples": old}, {"samples": new})
        self.assertEqual([(r["configuration"], r["row"]) for r in records], [(GNU, "lambda:")])
        self.assertEqual(only_old, [f"{MS} (the whole configuration)"])
        self.assertEqual(only_new, [f"{GNU} reference 'new line:'"])


class CompareCommand(unittest.TestCase):
    def test_exit_status_zero_when_compared_and_non_zero_for_an_unreadable_file(self):
        with tempfile.TemporaryDirectory() as directory:
            good, bad, other = (Path(directory) / name for name in ("good.json", "bad.json", "other.json"))
            good.write_text(json.dumps(report_of()))
            bad.write_text('{"samples": [')
            other.write_text('{"rows": []}')
            for what, old, new, status, words in [
                ("two reports", good, good, 0, ["lambda:", "same (ranges overlap)", "unchanged"]),
                ("broken JSON", bad, good, 1, ["cannot read", "bad.json"]),
                ("not a report", good, other, 1, ["other.json", "not a corobench report"]),
                ("no such file", good, Path(directory) / "none.json", 1, ["cannot read", "none.json"]),
            ]:
                with self.subTest(what):
                    done = subprocess.run([str(SCRIPT), "compare", str(old), str(new)],
                                          capture_output=True, text=True, timeout=60)
                    self.assertEqual(done.returncode, status, done.stderr)
                    for word in words:
                        self.assertIn(word, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
