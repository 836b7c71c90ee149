import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from report import chart, markdown
from tests.report.helpers import ROW_LABELS
from report.summary import summarize
from tests.report.helpers import GNU, GNU32, MS, captured_report, make_report, rounds_record


def section(text, heading):
    """The text under a heading, up to the next heading of its level or above."""
    level = heading.split(" ")[0]
    start = text.index(heading + "\n")
    rest = text[start + len(heading) + 1:]
    ends = [rest.find("\n" + h + " ") for h in ("#" * n for n in range(1, len(level) + 1))]
    ends = [e for e in ends if e >= 0]
    return rest[:min(ends)] if ends else rest


def table_row(text, label):
    """The cells of the first table line that starts with the label."""
    line = next(line for line in text.splitlines() if line.startswith(f"| {label}"))
    return [cell.strip() for cell in line.strip("|").split("|")]


class Markdown(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        report = make_report()
        report["configurations"][GNU]["programs"][0]["rows"][7]["x"] = -4
        cls.text = markdown.render(report, summarize(report))
        captured = captured_report()
        cls.captured = markdown.render(captured, summarize(captured))

    def test_the_resolution_and_the_phases_come_first(self):
        resolution = section(self.text, "## What this report can resolve")
        self.assertRegex(table_row(resolution, GNU)[1], r"^(0\.99\d|1\.00\d) \[")
        self.assertRegex(table_row(resolution, GNU)[2], r"^±\d\.\d%$")
        self.assertIn("| full clock, ports free, core alone |", section(self.text, "## Phases of the machine"))

    def test_the_states_name_the_chains_the_probes_were_built_with(self):
        cases = [
            # (configurations whose probes are rebuilt with chains of 24 and 12 links, the text)
            ((GNU, MS), "a chain of 24 stores and loads through one slot is timed against one of 12."),
            ((GNU,), "a chain of 16 or 24 stores and loads through one slot is timed against one of 8 or 12."),
        ]
        for rebuilt, words in cases:
            with self.subTest(rebuilt):
                report = make_report({GNU: True, MS: True})
                for name in rebuilt:
                    for record in report["configurations"][name]["rounds"]:
                        record["forward_links"], record["short_links"] = 24, 12
                text = markdown.render(report, summarize(report))
                self.assertIn(words, section(text, "## The host's states"))

    def test_what_was_left_out_is_counted_by_configuration_and_figure(self):
        report = make_report({GNU: True, MS: True}, noise=0.005)
        report["configurations"][GNU]["rounds"].append(rounds_record(rounds=1, run=9, noise=0.005))
        # One round hit in its middle: its first execution a tenth slower than its mirror.
        report["configurations"][GNU]["rounds"][0]["rounds"][0][2] *= 1.1
        text = markdown.render(report, summarize(report))
        left_out = section(text, "## What was left out")
        cells = table_row(left_out, GNU)
        self.assertEqual(cells[1:6], [str(8 * 140 + 7), "0 (0%)", "1 (0%)", "0 (0%)", "9"])
        self.assertIn(f"`{ROW_LABELS['coro1']}` ratio: run 9 (1 round);", cells[6])
        self.assertIn("`sweep K=64:`: run 9 (1 round)", cells[6])
        self.assertEqual(table_row(left_out, MS)[6], "none")

    def test_each_row_against_its_floor_with_its_interval_and_what_it_says(self):
        rows = section(self.text, "### " + GNU)
        cells = table_row(rows, f"`{ROW_LABELS['coro2b']}`")
        self.assertRegex(cells[1], r"^1\.0\d\d \[1\.0\d\d, 1\.0\d\d\]$")  # 66 / (18 + 45)
        self.assertEqual(cells[7], f"`{ROW_LABELS['coro1']}` + `2x memcpy, coro2b:`")
        cells = table_row(rows, f"`{ROW_LABELS['lambda']}`")
        # 8 against 4 with 2 % noise a run: each side's low quantile, a little below its median.
        self.assertRegex(cells[2], r"^(9[6-9]|10[0-3])% above its floor$")
        self.assertRegex(cells[3], r"^\d\.\d%$")  # between placements: a per cent, made up
        self.assertRegex(cells[4], r"^12\.\d \[")  # core cycles: 8 clocks at 1.6 cycles a clock
        self.assertEqual(table_row(rows, f"`{ROW_LABELS['coro1-setjmp']}`")[1], "not run")

    def test_the_main_programs_figures_show_values_where_there_is_no_time(self):
        program = section(self.text, "## The main program's own figures")
        cells = table_row(program, f"`{ROW_LABELS['coro-lc-fiber']}`")
        self.assertEqual(cells[1:], ["CreateFiber failed (-4) in 1 of 2 runs", "5.00 (5.00 to 5.00)", "ok (10000000)"])
        self.assertEqual(table_row(program, "row"), ["row", GNU, "corobench-ms-x64", GNU32])

    def test_reference_lines_stay_in_their_own_configuration(self):
        gnu = section(section(self.captured, "## Reference lines"), "### " + GNU)
        ms = section(section(self.captured, "## Reference lines"), "### " + MS)
        self.assertEqual(table_row(gnu, "`2x memcpy, coro2b:`")[4], "208")
        self.assertEqual(table_row(ms, "`2x memcpy, coro2b/setjmp.h:`")[4], "145")
        self.assertNotIn("coro2b/setjmp.h:`", gnu)
        self.assertNotIn("`2x memcpy, coro2b:`", ms)
        self.assertIn("what a C++ user would use instead", table_row(gnu, "`C++20 coroutine:`")[0])

    def test_the_sweep_gives_its_line(self):
        self.assertRegex(section(self.text, "## Stack-copying sweep"),
                         r"Fit: [\d.]+ core cycles per transfer \+ 0\.14\d\d per copied byte \(2 points\)")


class Chart(unittest.TestCase):
    def test_ratios_costs_floors_and_the_sweep(self):
        report = make_report()
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "report.svg"
            chart.render(report, summarize(report), path)
            svg = ElementTree.parse(path).getroot()
        ids = {element.get("id") for element in svg.iter() if element.get("id")}
        for gid in (f"ratio-coro1-{GNU}", f"ratio-lambda-{MS}", f"coro1-bar-{GNU}", f"coro1-floor-{GNU}",
                    f"coro2b-floor-{MS}", f"cpp20-coroutine-bar-{MS}", f"sweep-{GNU}"):
            self.assertIn(gid, ids)
        # Rows a configuration does not run, and the 32-bit configuration with values only, draw nothing.
        self.assertNotIn(f"ratio-coro1-setjmp-{GNU}", ids)
        self.assertFalse([gid for gid in ids if GNU32 in gid])
        self.assertIn("core cycles per transfer", " ".join(svg.itertext()))


if __name__ == "__main__":
    unittest.main()
