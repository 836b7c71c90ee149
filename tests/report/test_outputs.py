import unittest

from report.bench import ROWS
from report.outputs import OutputError, parse_corobench, parse_reference
from tests.report.helpers import fixture


class MainProgramOutput(unittest.TestCase):
    def test_a_normal_run_gives_the_eight_rows_in_order(self):
        rows = parse_corobench(fixture("corobench-gnu-x64.out"))
        self.assertEqual([r["row"] for r in rows], list(ROWS))
        self.assertEqual(rows[0], {"row": "lambda:", "x": 10000000, "clocks": 42466641})
        self.assertEqual(rows[7]["clocks"], 714888027)

    def test_the_dash_field_has_no_clocks(self):
        rows = {r["row"]: r for r in parse_corobench(fixture("corobench-gnu-x64.out"))}
        self.assertEqual(rows["coro1/setjmp.h:"], {"row": "coro1/setjmp.h:", "x": 99999999, "clocks": None})

    def test_failing_rows_keep_their_value_and_wide_counts_are_read_whole(self):
        rows = {r["row"]: r for r in parse_corobench(fixture("corobench-failing.out"))}
        self.assertEqual((rows["coro2b:"]["x"], rows["coro_lc/FIBER:"]["x"]), (-2, -4))
        self.assertEqual(rows["coro1/setjmp.h:"]["x"], 12345)
        self.assertEqual(rows["coro1/setjmp.h:"]["clocks"], 21115747863)

    def test_garbled_or_truncated_output_is_refused_naming_the_line(self):
        good = fixture("corobench-gnu-x64.out")
        lines = good.split("\r\n")
        cases = [
            # (what, output, words the message must hold)
            ("cut in the middle of a line", good[:110], ["truncated", "line 3", "coro1:"]),
            ("no closing empty line", good[:-2], ["truncated", "line 8", "coro_lc/FIBER:"]),
            ("five rows", "\r\n".join(lines[:5]) + "\r\n\r\n", ["5 of 8 rows", "line 6"]),
            ("rows out of order", "\r\n".join([lines[1], lines[0]] + lines[2:]),
             ["line 1", "'lambda:'", "lambda/std::fun:"]),
            ("a ninth row", "\r\n".join(lines[:8] + [lines[0]] + lines[8:]), ["more than 8", "line 9"]),
            ("garbled count", good.replace(" 115747863", " 1157x7863"), ["line 3", "1157x7863"]),
            ("count not in ten columns", good.replace("=  42466641", "=42466641"),
             ["ten columns", "line 1"]),
            ("label not padded", good.replace("coro1:           x", "coro1: x"), ["line 3", "padded"]),
            ("text after the end", good + "lambda:\r\n", ["line 10", "after the closing empty line"]),
            ("nothing", "", ["no output"]),
        ]
        for what, output, words in cases:
            with self.subTest(what), self.assertRaises(OutputError) as caught:
                parse_corobench(output)
            for word in words:
                self.assertIn(word, str(caught.exception), what)


class ReferenceOutput(unittest.TestCase):
    def test_a_normal_run_gives_frequencies_and_every_labelled_line(self):
        frequencies, lines = parse_reference(fixture("reference-gnu-x64.out"))
        self.assertEqual(frequencies, [2994123456, 2994098765, 2994110000])
        by_label = {line["row"]: line for line in lines}
        # Labels the report has never heard of are read like any other.
        self.assertIn("coro2b, aligned low mark:", by_label)
        self.assertEqual(by_label["same, in functions:"],
                         {"row": "same, in functions:", "x": 10000000, "clocks": 1768000000, "slice": None})
        self.assertEqual(by_label["2x memcpy, coro2b:"]["slice"], 129)
        self.assertEqual(by_label["sweep K=8192:"]["clocks"], 21702504340)
        self.assertEqual(len(lines), 10 + 15)

    def test_a_captured_run_reads_whole(self):
        # As the program printed it, long labels (one space before "x=") and all.
        frequencies, lines = parse_reference(fixture("reference-ms-x64-captured.out"))
        self.assertEqual(len(frequencies), 3)
        by_label = {line["row"]: line for line in lines}
        self.assertEqual(by_label["coro2b/setjmp.h, low mark as it falls:"]["x"], 10000000)
        self.assertEqual(by_label["same, in functions, copying:"]["slice"], 144)
        self.assertEqual(lines[-1]["row"], "SwitchToFiber pair:")
        self.assertTrue(all(line["x"] == 10000000 and line["clocks"] for line in lines))

    def test_failing_lines_and_lines_without_extras(self):
        output = ("2x setjmp+longjmp, K=3/x:  x=-1 time=----//---- clk\r\n"
                  "full switch: x=7 time=  31234567 clk    3.1 clk/transfer\r\n\r\n")
        frequencies, lines = parse_reference(output)
        self.assertEqual(frequencies, [])
        self.assertEqual(lines, [
            {"row": "2x setjmp+longjmp, K=3/x:", "x": -1, "clocks": None, "slice": None},
            {"row": "full switch:", "x": 7, "clocks": 31234567, "slice": None},
        ])

    def test_garbled_or_truncated_output_is_refused_naming_the_line(self):
        good = fixture("reference-ms-x64.out")
        cases = [
            ("no closing empty line", good[:-2], ["truncated", "2x memcpy, coro2b/setjmp.h:"]),
            ("no clk", good.replace("  52000000 clk", "  52000000"), ["line 3", "indirect call:"]),
            ("one space before the extras", good.replace(" clk     5.2", " clk 5.2"), ["line 3"]),
            ("no label", good.replace("indirect call:  ", ""), ["line 3"]),
            ("frequency garbled", good.replace("2994200000 Hz", "2994200000 MHz"), ["line 2", "MHz"]),
            ("a label twice", good.replace("full switch:", "indirect call:"), ["line 4", "second line"]),
        ]
        for what, output, words in cases:
            with self.subTest(what), self.assertRaises(OutputError) as caught:
                parse_reference(output)
            for word in words:
                self.assertIn(word, str(caught.exception), what)


if __name__ == "__main__":
    unittest.main()
