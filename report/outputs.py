"""Reading what the two programs print. Anything that is not exactly their format is refused:
a figure taken from a half-written or garbled line would look like any other."""

import re
_FREQUENCY = re.compile(r"counter frequency: (?P<hz>\d+) Hz")
_ID = r"[a-z0-9][a-z0-9-]*"
_HEADER = re.compile(r"rounds series=(?P<series>\d+) loops=(?P<loops>\d+) "
                     r"spread-loops=(?P<spread_loops>\d+) adds=(?P<adds>\d+) chains=(?P<chains>\d+) "
                     r"forward-loops=(?P<forward_loops>\d+) links=(?P<forward_links>\d+) "
                     r"short-loops=(?P<short_loops>\d+) short-links=(?P<short_links>\d+)")
_PLACEMENT = re.compile(r"placement stack=(?P<stack>\d+) data=(?P<data>\d+) stack-at=(?P<stack_at>\d+) "
                        r"input-at=(?P<input_at>\d+) code-at=(?P<code_at>\d+)")
_LINE = re.compile(rf"line (?P<id>{_ID}) slice=(?P<slice>\d+|-) (?P<label>\S.*)")
_IDS = rf"{_ID}(?:,{_ID})*"
_SERIES = re.compile(rf"series (?P<id>{_ID}) n=(?P<n>\d+) a=(?P<a>{_IDS}) b=(?P<b>{_IDS}|-)")
_PROBE = re.compile(r"probe (?P<k>\d+) (?P<readings>\d+(?: \d+){7})")
_ROUND = re.compile(rf"round (?P<id>{_ID}) (?P<k>\d+)(?P<ticks>(?: \d+)+)")
_FAILURE = re.compile(rf"failure (?P<series>{_ID}) (?P<line>{_ID}) x=(?P<x>-?\d+) n=(?P<n>\d+)")


class OutputError(Exception):
    """The output cannot be read; the message names the offending line."""


def _refuse(number, line, reason):
    raise OutputError(f"line {number}: {reason}: {line!r}")


def body(text):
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


def _clocks(number, line, field, dashes):
    if field == dashes:
        return None
    # Right-aligned in ten columns, wider only when the number needs it.
    if len(field) != max(10, len(field.lstrip())):
        _refuse(number, line, "time field not ten columns wide")
    return int(field)


def parse_corobench(text, manifest):
    """The main program's rows, those of its manifest in their order: [{row, x, clocks}] by row
    id, clocks None for the dash field."""
    lines = body(text)
    width, dashes = manifest["output"]["label_width"], manifest["output"]["dash_field"]
    tail = re.compile(rf"x=(?P<x>-?\d+) time=(?P<time>{re.escape(dashes)}| *\d+) clk")
    expected = [(row["id"], row["label"]) for row in manifest["rows"]]
    rows = []
    for (number, line), (row, label) in zip(lines, expected):
        match = tail.fullmatch(line[width:])
        if line[:width] != label.ljust(width):
            _refuse(number, line, f"expected the row {label!r} padded to {width} columns")
        if not match:
            _refuse(number, line, "expected 'x=<value> time=<clocks> clk'")
        rows.append({"row": row, "x": int(match["x"]), "clocks": _clocks(number, line, match["time"], dashes)})
    for number, line in lines[len(expected):]:
        _refuse(number, line, f"more than {len(expected)} rows")
    if len(rows) < len(expected):
        _refuse(len(rows) + 1, "", f"truncated output: {len(rows)} of {len(expected)} rows before the empty line")
    return rows


SIZES = ("loops", "spread_loops", "adds", "chains", "forward_loops", "forward_links", "short_loops",
         "short_links")
PLACED = ("stack", "data", "stack_at", "input_at", "code_at")


def parse_rounds(text):
    """The reference program's rounds, as report.json keeps them: {counter_hz, loops,
    spread_loops, adds, chains, forward_loops, forward_links, short_loops, short_links, placement,
    lines, series, probes, rounds, failures}.

    placement is {stack, data, stack_at, input_at, code_at}; lines maps a line id to {label,
    slice}; series is [{id, n, a, b}]; probes[k] is the k-th probe's eight readings; a round is
    [series index, k of the probe before it, ticks...]."""
    lines = body(text)
    out = {"counter_hz": [], **dict.fromkeys(SIZES), "placement": None, "lines": {},
           "series": [], "probes": [], "rounds": [], "failures": []}
    index = {}
    for number, line in lines:
        if match := _FREQUENCY.fullmatch(line):
            if out["loops"] is not None:
                _refuse(number, line, "counter frequency after the rounds began")
            out["counter_hz"].append(int(match["hz"]))
        elif match := _HEADER.fullmatch(line):
            if out["loops"] is not None:
                _refuse(number, line, "a second rounds header")
            out.update((size, int(match[size])) for size in SIZES)
            expected = int(match["series"])
        elif out["loops"] is None:
            _refuse(number, line, "expected a counter frequency or the rounds header")
        elif match := _PLACEMENT.fullmatch(line):
            if out["placement"] is not None:
                _refuse(number, line, "a second placement")
            out["placement"] = {name: int(match[name]) for name in PLACED}
        elif out["placement"] is None:
            _refuse(number, line, "expected the placement after the rounds header")
        elif match := _LINE.fullmatch(line):
            if match["id"] in out["lines"]:
                _refuse(number, line, f"a second line {match['id']!r}")
            out["lines"][match["id"]] = {"label": match["label"],
                                         "slice": None if match["slice"] == "-" else int(match["slice"])}
        elif match := _SERIES.fullmatch(line):
            series = {"id": match["id"], "n": int(match["n"]), "a": match["a"].split(","),
                      "b": [] if match["b"] == "-" else match["b"].split(",")}
            if series["id"] in index:
                _refuse(number, line, f"a second series {series['id']!r}")
            for part in series["a"] + series["b"]:
                if part not in out["lines"]:
                    _refuse(number, line, f"series of an undeclared line {part!r}")
            if series["n"] == 0:
                _refuse(number, line, "a series of no transfers")
            index[series["id"]] = len(out["series"])
            out["series"].append(series)
        elif match := _PROBE.fullmatch(line):
            if int(match["k"]) != len(out["probes"]):
                _refuse(number, line, f"expected probe {len(out['probes'])}")
            out["probes"].append([int(r) for r in match["readings"].split()])
        elif match := _ROUND.fullmatch(line):
            if match["id"] not in index:
                _refuse(number, line, f"a round of an undeclared series {match['id']!r}")
            series = out["series"][index[match["id"]]]
            ticks = [int(t) for t in match["ticks"].split()]
            if len(ticks) != 2 * (len(series["a"]) + len(series["b"])):
                _refuse(number, line, f"expected {2 * (len(series['a']) + len(series['b']))} "
                                      f"executions in a round of {series['id']!r}")
            before = int(match["k"])
            # The probe after a round is printed before the round itself.
            if before + 1 != len(out["probes"]) - 1:
                _refuse(number, line, "a round not between the last two probes")
            out["rounds"].append([index[series["id"]], before] + ticks)
        elif match := _FAILURE.fullmatch(line):
            if match["series"] not in index and match["line"] not in out["lines"]:
                _refuse(number, line, "a failure of an undeclared series or line")
            out["failures"].append({"series": match["series"], "line": match["line"],
                                    "x": int(match["x"]), "n": int(match["n"])})
        else:
            _refuse(number, line, "not a line of the rounds")
    if out["loops"] is None:
        _refuse(len(lines), "", "truncated output: no rounds header")
    if len(out["series"]) != expected:
        _refuse(len(lines), "", f"{len(out['series'])} series declared, the header said {expected}")
    return out
