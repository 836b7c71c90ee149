import unittest

from tests.report.helpers import ROW_IDS, ROW_LABELS, manifest
from report.outputs import OutputError, parse_corobench, parse_rounds
from tests.report.helpers import fixture


class MainProgramOutput(unittest.TestCase):
    def test_a_normal_run_gives_the_eight_rows_in_order(self):
        rows = parse_corobench(fixture("corobench-gnu-x64.out"), manifest())
        self.assertEqual([r["row"] for r in rows], list(ROW_IDS))
        self.assertEqual(rows[0], {"row": "lambda", "x": 10000000, "clocks": 42466641})
        self.assertEqual(rows[7]["clocks"], 714888027)

    def test_the_dash_field_has_no_clocks(self):
        rows = {r["row"]: r for r in parse_corobench(fixture("corobench-gnu-x64.out"), manifest())}
        self.assertEqual(rows["coro1-setjmp"], {"row": "coro1-setjmp", "x": 99999999, "clocks": None})

    def test_failing_rows_keep_their_value_and_wide_counts_are_read_whole(self):
        rows = {r["row"]: r for r in parse_corobench(fixture("corobench-failing.out"), manifest())}
        self.assertEqual((rows["coro2b"]["x"], rows["coro-lc-fiber"]["x"]), (-2, -4))
        self.assertEqual(rows["coro1-setjmp"]["x"], 12345)
        self.assertEqual(rows["coro1-setjmp"]["clocks"], 21115747863)

    def test_garbled_or_truncated_output_is_refused_naming_the_line(self):
        good = fixture("corobench-gnu-x64.out")
        lines = good.split("\r\n")
        cases = [
            # (what, output, words the message must hold)
            ("cut in the middle of a line", good[:110], ["truncated", "line 3", ROW_LABELS["coro1"]]),
            ("no closing empty line", good[:-2], ["truncated", "line 8", ROW_LABELS["coro-lc-fiber"]]),
            ("five rows", "\r\n".join(lines[:5]) + "\r\n\r\n", ["5 of 8 rows", "line 6"]),
            ("rows out of order", "\r\n".join([lines[1], lines[0]] + lines[2:]),
             ["line 1", repr(ROW_LABELS["lambda"]), ROW_LABELS["lambda-std-function"]]),
            ("a ninth row", "\r\n".join(lines[:8] + [lines[0]] + lines[8:]), ["more than 8", "line 9"]),
            ("garbled count", good.replace(" 115747863", " 1157x7863"), ["line 3", "1157x7863"]),
            ("count not in ten columns", good.replace("=  42466641", "=42466641"),
             ["ten columns", "line 1"]),
            ("label not padded", good.replace(ROW_LABELS["coro1"].ljust(17) + "x", ROW_LABELS["coro1"] + " x"),
             ["line 3", "padded"]),
            ("text after the end", good + "lambda:\r\n", ["line 10", "after the closing empty line"]),
            ("nothing", "", ["no output"]),
        ]
        for what, output, words in cases:
            with self.subTest(what), self.assertRaises(OutputError) as caught:
                parse_corobench(output, manifest())
            for word in words:
                self.assertIn(word, str(caught.exception), what)


class RoundsOutput(unittest.TestCase):
    def test_a_captured_run_reads_whole(self):
        rounds = parse_rounds(fixture("rounds-gnu-x64.out"))
        self.assertEqual(len(rounds["counter_hz"]), 3)
        self.assertEqual([rounds[size] for size in ("loops", "spread_loops", "adds", "chains", "forward_loops",
                                                    "forward_links", "short_loops", "short_links")],
                         [5000, 20000, 16, 4, 1000, 16, 2000, 8])
        self.assertEqual((rounds["placement"]["stack"], rounds["placement"]["data"]), (0, 0))
        self.assertGreater(rounds["placement"]["code_at"], 0)
        self.assertTrue(all(len(probe) == 8 for probe in rounds["probes"]))
        series = {s["id"]: s for s in rounds["series"]}
        self.assertEqual(len(series), 32)
        self.assertEqual((series["coro2b"]["a"], series["coro2b"]["b"]), (["coro2b"], ["coro1", "copies-coro2b"]))
        self.assertEqual(series["sweep-k0"]["b"], [])
        self.assertEqual(rounds["lines"]["copies-coro2b"], {"label": "2x memcpy, coro2b:", "slice": 208})
        self.assertEqual(rounds["lines"]["coro1"], {"label": ROW_LABELS["coro1"], "slice": None})
        # Every round between the probe before it and the one after, with its executions.
        for index, before, *ticks in rounds["rounds"]:
            s = rounds["series"][index]
            self.assertEqual(len(ticks), 2 * (len(s["a"]) + len(s["b"])))
            self.assertLess(before + 1, len(rounds["probes"]))
        self.assertEqual(rounds["failures"], [])

    def test_failures_are_kept(self):
        text = fixture("rounds-ms-x64.out")
        text = text.replace("\r\n\r\n", "\r\nfailure coro-lc coro-lc x=-3 n=1000\r\n\r\n")
        self.assertEqual(parse_rounds(text)["failures"], [{"series": "coro-lc", "line": "coro-lc", "x": -3, "n": 1000}])

    def test_garbled_or_truncated_output_is_refused_naming_the_line(self):
        good = fixture("rounds-gnu-x64.out")
        lines = good.split("\r\n")
        first_round = next(i for i, line in enumerate(lines) if line.startswith("round "))
        first_series = next(i for i, line in enumerate(lines) if line.startswith("series "))
        placement = next(i for i, line in enumerate(lines) if line.startswith("placement "))

        def without(i):
            return "\r\n".join(lines[:i] + lines[i + 1:])

        def replaced(i, text):
            return "\r\n".join(lines[:i] + [text] + lines[i + 1:])

        cases = [
            ("no closing empty line", good[:-2], ["truncated"]),
            ("no header", good.replace("rounds series=32", "rounds serie=32"), ["line 4"]),
            ("a series missing", good.replace("rounds series=32", "rounds series=33"),
             ["32 series declared", "said 33"]),
            ("a round with an execution missing", replaced(first_round, lines[first_round].rsplit(" ", 1)[0]),
             ["expected 4 executions", f"line {first_round + 1}"]),
            ("a probe missing", without(first_round - 1), ["a round not between the last two probes"]),
            ("probes out of order", replaced(first_round - 1, "probe 7 1 2 3 4 5 6 7 8"), ["expected probe 1"]),
            ("a probe of the chains alone", replaced(first_round - 1, "probe 1 1 2 3 4"), [f"line {first_round}"]),
            ("no placement", without(placement), ["expected the placement"]),
            ("a placement among the lines", "\r\n".join(lines[:placement + 1] + lines[placement + 1:placement + 3]
                                                        + [lines[placement]] + lines[placement + 3:]),
             ["a second placement", f"line {placement + 4}"]),
            ("a round of no series", replaced(first_round, "round nothing 0 1 2"), ["undeclared series 'nothing'"]),
            ("a series of an undeclared line", replaced(first_series, "series lambda n=10 a=lambda b=nothing"),
             ["undeclared line 'nothing'"]),
            ("a count garbled", good.replace(lines[first_round], lines[first_round] + "x"), [f"line {first_round + 1}"]),
            ("the main program's output", fixture("corobench-gnu-x64.out"), ["line 1", "rounds header"]),
        ]
        for what, output, words in cases:
            with self.subTest(what), self.assertRaises(OutputError) as caught:
                parse_rounds(output)
            for word in words:
                self.assertIn(word, str(caught.exception), what)


if __name__ == "__main__":
    unittest.main()
