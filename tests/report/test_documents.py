import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from report import chart, markdown
from report.bench import ROWS
from report.summary import summarize
from tests.report.helpers import report_of

GNU, MS = "corobench-gnu-x64", "corobench-ms-x64"


def table_row(text, label):
    """The cells of the first table line that starts with the label."""
    line = next(line for line in text.splitlines() if line.startswith(f"| `{label}`"))
    return [cell.strip() for cell in line.strip("|").split("|")]


class Markdown(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        report = report_of()
        cls.text = markdown.render(report, summarize(report))

    def test_rows_in_program_order_with_median_ns_spread_and_floor_ratio(self):
        rows = [line.split("`")[1] for line in self.text.split("## Reference lines")[0].splitlines()
                if line.startswith("| `")]
        self.assertEqual(rows, list(ROWS))
        # lambda: 42466641 clk over 10000002 transfers, against the 31234567-clock indirect call.
        self.assertEqual(table_row(self.text, "lambda:")[1:5], ["4.25", "1.42", "4.25 to 4.25", "1.36 (3.12)"])

    def test_values_that_are_not_a_working_row_show_their_meaning_and_no_time(self):
        cells = table_row(self.text, "coro2b:")
        # gnu-x64 (4 columns), ms-x64 (4), then gnu-x86, ms-x86, ms2010-x86.
        self.assertEqual(cells[5:9], ["not run", "", "", ""])
        self.assertEqual(cells[9:], ["stack slice larger than the save area (-2)", "not run", "ok (10000000)"])
        # The 32-bit program's clocks (3115747863 for coro1:) must not surface anywhere.
        self.assertEqual(table_row(self.text, "coro1:")[9], "ok (10000000)")
        self.assertNotIn("311.", self.text)

    def test_alternatives_are_marked_and_the_fit_is_given(self):
        self.assertIn("what a C++ user would use instead", table_row(self.text, "C++20 coroutine:")[0])
        self.assertIn("Fit: 90.00 clk/transfer + 0.2500 clk per copied byte (15 points)", self.text)


class Chart(unittest.TestCase):
    def test_one_group_per_row_with_bars_floors_notes_and_the_sweep(self):
        report = report_of(runs=(1, 2, 3))
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "report.svg"
            chart.render(report, summarize(report), path)
            svg = ElementTree.parse(path).getroot()
        ids = {element.get("id"): element for element in svg.iter() if element.get("id")}

        def text(gid):
            return " ".join("".join(ids[gid].itertext()).split()) if gid in ids else None

        self.assertEqual([text(f"row-{i}") for i in range(1, len(ROWS) + 2)], list(ROWS) + [None])
        self.assertEqual(text("reference-1"), "C++20 coroutine (reference)")
        self.assertEqual(text("reference-2"), "full switch (reference)")
        for gid in (f"row-1-bar-{GNU}", f"row-1-floor-{GNU}", f"row-1-bar-{MS}", f"row-5-bar-{GNU}",
                    f"row-8-floor-{MS}", f"reference-1-bar-{MS}", f"sweep-{GNU}"):
            self.assertIn(gid, ids)
        self.assertEqual(text(f"row-4-note-{GNU}"), "not run")
        self.assertNotIn(f"row-4-bar-{GNU}", ids)
        self.assertIn("0.2500 clk/byte", " ".join(svg.itertext()))


if __name__ == "__main__":
    unittest.main()
