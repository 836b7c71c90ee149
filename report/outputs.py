"""Reading what the two programs print. Anything that is not exactly their format is refused:
a figure taken from a half-written or garbled line would look like any other."""

import re

from report.bench import ROWS

LABEL_WIDTH = 17
DASHES = "----//----"  # printed instead of a count below 1000 clocks

_TAIL = r"x=(?P<x>-?\d+) time=(?P<time>----//----| *\d+) clk"
_ROW_TAIL = re.compile(_TAIL)
_REFERENCE = re.compile(
    r"(?P<label>\S.*?:) +" + _TAIL
    + r"(?: {2,}-?\d+(?:\.\d+)? clk/transfer)?"
    + r"(?: {2,}slice=(?P<slice>\d+) bytes)?"
)
_FREQUENCY = re.compile(r"counter frequency: (?P<hz>\d+) Hz")


class OutputError(Exception):
    """The output cannot be read; the message names the offending line."""


def _refuse(number, line, reason):
    raise OutputError(f"line {number}: {reason}: {line!r}")


def _body(text):
    """The lines before the closing empty line, numbered from 1.

    The empty line is the programs' end mark: without it the output was cut short."""
    text = text.replace("\r", "")
    if not text.strip():
        raise OutputError("no output at all")
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()  # what split leaves after the last newline is not a line
    else:
        _refuse(len(lines), lines[-1], "truncated output: last line has no line end")
    if "" not in lines:
        _refuse(len(lines), lines[-1], "truncated output: no empty line after the last line")
    end = lines.index("")
    for number, line in enumerate(lines[end + 1:], end + 2):
        if line:
            _refuse(number, line, "text after the closing empty line")
    return list(enumerate(lines[:end], 1))


def _clocks(number, line, field):
    if field == DASHES:
        return None
    # Right-aligned in ten columns, wider only when the number needs it.
    if len(field) != max(10, len(field.lstrip())):
        _refuse(number, line, "time field not ten columns wide")
    return int(field)


def parse_corobench(text):
    """The main program's eight rows: [{row, x, clocks}], clocks None for the dash field."""
    body = _body(text)
    rows = []
    for (number, line), label in zip(body, ROWS):
        match = _ROW_TAIL.fullmatch(line[LABEL_WIDTH:])
        if line[:LABEL_WIDTH] != label.ljust(LABEL_WIDTH):
            _refuse(number, line, f"expected the row {label!r} padded to {LABEL_WIDTH} columns")
        if not match:
            _refuse(number, line, "expected 'x=<value> time=<clocks> clk'")
        rows.append({"row": label, "x": int(match["x"]),
                     "clocks": _clocks(number, line, match["time"])})
    for number, line in body[len(ROWS):]:
        _refuse(number, line, f"more than {len(ROWS)} rows")
    if len(rows) < len(ROWS):
        _refuse(len(rows) + 1, "", f"truncated output: {len(rows)} of {len(ROWS)} rows before the empty line")
    return rows


def parse_reference(text):
    """The reference program's lines: ([hz, ...], [{row, x, clocks, slice}])."""
    frequencies, lines, seen = [], [], set()
    for number, line in _body(text):
        frequency = _FREQUENCY.fullmatch(line)
        if frequency:
            frequencies.append(int(frequency["hz"]))
            continue
        match = _REFERENCE.fullmatch(line)
        if not match:
            _refuse(number, line, "neither a counter frequency nor a reference line")
        label = match["label"]
        if label in seen:
            _refuse(number, line, f"second line labelled {label!r}")
        seen.add(label)
        lines.append({"row": label, "x": int(match["x"]),
                      "clocks": _clocks(number, line, match["time"]),
                      "slice": int(match["slice"]) if match["slice"] else None})
    return frequencies, lines
