"""Fixtures and small builders shared by the report's tests: captured outputs, and reports made up
from chosen costs, so that what the figures must say is known."""

import copy
import json
import random
from pathlib import Path

from report import schema
from report.bench import placements
from report.outputs import parse_corobench, parse_rounds

FIXTURES = Path(__file__).parent / "fixtures"
GNU, MS, GNU32 = "corobench-gnu-x64", "corobench-ms-x64", "corobench-gnu-x86"
# A manifest as corobench_reference prints it, of the programs the captured outputs are of.
MANIFEST = json.loads((FIXTURES / "manifest.json").read_text())
ROW_IDS = [row["id"] for row in MANIFEST["rows"]]
ROW_LABELS = {row["id"]: row["label"] for row in MANIFEST["rows"]}
PLACEMENTS = placements()
LOOPS, SPREAD_LOOPS, ADDS = 5000, 20000, 16
FORWARD_LOOPS, FORWARD_LINKS, SHORT_LOOPS, SHORT_LINKS = 1000, 16, 2000, 8
HZ = 2_000_000_000


def manifest(name=GNU):
    """The manifest of a configuration: the fixture's, under the configuration's name."""
    return dict(copy.deepcopy(MANIFEST), configuration=name, processor="x86" if name.endswith("x86") else "x64")


def manifest_output(name=GNU):
    """The manifest as the reference program prints it: the JSON, then the empty end line."""
    return json.dumps(manifest(name), indent=1).replace("\n", "\r\n") + "\r\n\r\n"


def fixture(name):
    """A captured output, as bytes, so the programs' CR LF line ends reach the parser as they would
    from Wine."""
    return (FIXTURES / name).read_bytes().decode()


def fixture_file(name, directory):
    """The fixture as fixture() gives it, in a file of the directory, for a fake program to print."""
    path = Path(directory) / name
    path.write_bytes(fixture(name).encode())
    return path


# A configuration's series as the reference program plans them: (id, a, b).
SERIES = [
    ("lambda", ["lambda"], ["indirect-call"]),
    ("coro1", ["coro1"], ["pair-switches"]),
    ("coro2b", ["coro2b"], ["coro1", "copies-coro2b"]),
    ("control", ["indirect-call-copy"], ["indirect-call"]),
    ("cpp20-coroutine", ["cpp20-coroutine"], []),
    ("sweep-k0", ["sweep-k0"], []),
    ("sweep-k64", ["sweep-k64"], []),
]
# Counter clocks per transfer of each line at the full clock.
COSTS = {"lambda": 8.0, "indirect-call": 4.0, "indirect-call-copy": 4.0, "coro1": 18.0, "pair-switches": 14.0,
         "coro2b": 66.0, "copies-coro2b": 45.0, "cpp20-coroutine": 10.0, "sweep-k0": 66.0,
         "sweep-k64": 76.0}
SLICES = {"copies-coro2b": 208, "sweep-k0": 208, "sweep-k64": 320}
LABELS = dict(ROW_LABELS, **{"indirect-call": "indirect call:", "indirect-call-copy": "indirect call, its copy:",
                              "pair-switches": "2x pair switch:",
                              "copies-coro2b": "2x memcpy, coro2b:", "cpp20-coroutine": "C++20 coroutine:",
                              "sweep-k0": "sweep K=0:", "sweep-k64": "sweep K=64:"})


# A hash of each line's code, as the build writes them.
CODE = {line: f"{k:064x}" for k, line in enumerate(COSTS)}


def probe(rate, spread=3.7, shared=False):
    """A probe reading of a core clock at `rate` core cycles per counter clock, whose spread probe
    makes `spread` additions per core cycle, and whose long forwarding chain takes a cycle a link
    with the core alone, seven with it shared (the short one a cycle throughout)."""
    chain, spreading = LOOPS * ADDS, SPREAD_LOOPS * ADDS
    forward, short = FORWARD_LOOPS * FORWARD_LINKS * (7 if shared else 1), SHORT_LOOPS * SHORT_LINKS
    return [1000 + round(chain / rate), 1000 + round(2 * chain / rate),
            1000 + round(spreading / rate / spread), 1000 + round(2 * spreading / rate / spread),
            1000 + round(forward / rate), 1000 + round(2 * forward / rate),
            1000 + round(short / rate), 1000 + round(2 * short / rate)]


def rounds_record(rounds=20, costs=COSTS, series=SERIES, n=1000, noise=0.02, placement=0.01,
                  rates=None, ports=None, jump=None, run=1, shift=None, generator=None,
                  shared=None, slower=None, code=None):
    """A reference program's rounds as parse_rounds gives them, made up. Each line costs its
    cost times a factor of its own for the whole run (placement: a process's memory layout) and
    a factor that moves by `noise` from execution to execution; rates(k) gives the core clock of
    the k-th probe (1.6 throughout by default): counter clocks grow as it falls, core cycles
    stay; ports(k) gives the spread probe's additions per cycle (3.7 by default). jump(k) > 0 puts
    a phase change inside round k. shift maps a series to a factor on its row's own executions.
    shared(k) tells whether the core was shared at the k-th probe (never by default); a round
    between two such probes costs slower[line] times as much (1.5 by default). The run is at the
    placement of its turn, and its code hashes are `code` (CODE by default)."""
    generator = generator or random.Random(7)
    rates = rates or (lambda k: 1.6)
    ports = ports or (lambda k: 3.7)
    shared = shared or (lambda k: False)
    slower = slower or {}
    layout = {line: 1 + generator.gauss(0, placement) for line in costs}
    cell = (run - 1) % len(PLACEMENTS)
    record = {"run": run, "counter_hz": [HZ] * 3, "loops": LOOPS, "spread_loops": SPREAD_LOOPS,
              "adds": ADDS, "chains": 4, "forward_loops": FORWARD_LOOPS, "forward_links": FORWARD_LINKS,
              "short_loops": SHORT_LOOPS, "short_links": SHORT_LINKS,
              "placement": dict(PLACEMENTS[cell], cell=cell, stack_at=2_000_000, input_at=5_000_000,
                                code_at=4_000_000),
              "code": dict(CODE if code is None else code),
              "lines": {line: {"label": LABELS[line],
                               "slice": SLICES.get(line)}
                        for line in dict.fromkeys(x for _, a, b in series for x in a + b)},
              "series": [{"id": s, "n": n, "a": list(a), "b": list(b)} for s, a, b in series],
              "probes": [], "rounds": [], "failures": []}
    record["probes"].append(probe(rates(0), ports(0), shared(0)))
    k = 0
    for _ in range(rounds):
        for index, (s, a, b) in enumerate(series):
            rate = rates(k) * (1 + (jump(k) if jump else 0))
            order = a + b + b[::-1] + a[::-1]
            ticks = []
            for place, line in enumerate(order):
                factor = layout[line] * (1 + generator.gauss(0, noise))
                if shift and s in shift and (place < len(a) or place >= len(order) - len(a)):
                    factor *= shift[s]
                if shared(k) and shared(k + 1):
                    factor *= slower.get(line, 1.5)
                ticks.append(round(costs[line] * (n + 2) * factor * 1.6 / rate))
            record["probes"].append(probe(rates(k + 1), ports(k + 1), shared(k + 1)))
            record["rounds"].append([index, k] + ticks)
            k += 1
    return record


def program_rows(clocks_per_transfer=None, x=10_000_000):
    """One run of the main program: every row working, with the given clocks per transfer."""
    return [{"row": row, "x": x, "clocks": None if clocks_per_transfer is None
             else round(clocks_per_transfer * 10_000_002)} for row in ROW_IDS]


def make_report(configurations=None, runs=2, passes=8, variant=0, **rounds):
    """A complete report of the two x86-64 configurations, made up, and a 32-bit one with
    values only. Reports of other variants hold other noise over the same costs, as two reports
    of one tree do."""
    configurations = configurations or {GNU: True, MS: True, GNU32: False}
    report = schema.new_report({"date": "2026-12-17T10:00:00+00:00", "runs": runs, "passes": passes,
                                "processor": "Test CPU", "cores": 2, "wine": "wine-test",
                                "compilers": {}, "commit": "abc", "clean": True,
                                "round_seconds": 60, "round_target_ms": 2, "x86_timed": False,
                                "x86_why": "test", "lines": "headline",
                                "placements": [dict(p) for p in PLACEMENTS]})
    report["complete"] = True
    for index, (name, timed) in enumerate(configurations.items()):
        report["configurations"][name] = {
            "timed": timed, "manifest": manifest(name),
            "programs": [{"run": run, "rows": program_rows(5.0 if timed else None)}
                         for run in range(1, (runs if timed else 1) + 1)],
            "rounds": [rounds_record(run=run, generator=random.Random(1000 * variant + 100 * index + run),
                                     **rounds)
                       for run in range(1, passes + 1)] if timed else []}
    return report


def captured_report():
    """A report of the captured outputs of both x86-64 programs, made beside a neighbour and
    with the schedule's record, so that every field of the format is there."""
    report = make_report({GNU: True, MS: True}, runs=1, passes=1)
    report["context"]["neighbour"] = {"busy": 0.5, "stretch_ms": [5.0, 200.0], "work": "mixed",
                                      "memory_mib": 64, "seed": 1,
                                      "done": {"seconds": 300.0, "busy_seconds": 151.5, "stretches": 2900}}
    report["context"]["schedule"] = {"goal": 0.02, "cap_seconds": 540, "seconds": 320.5,
                                     "stopped": "the cap reached", "passes": {GNU: 1, MS: 1},
                                     "short": [{"configuration": GNU, "figure": "coro1 ratio", "half_width": None},
                                               {"configuration": MS, "figure": "lambda core cycles",
                                                "half_width": 0.031}]}
    for name, out in ((GNU, "rounds-gnu-x64.out"), (MS, "rounds-ms-x64.out")):
        report["configurations"][name]["programs"] = [
            {"run": 1, "rows": parse_corobench(fixture(f"corobench-{name.split('-', 1)[1]}.out"), manifest(name))}]
        report["configurations"][name]["rounds"] = [captured_record(fixture(out))]
    return report


def captured_record(output, run=1):
    """A captured output of the reference program as the run records it: at the first
    placement, where the captures were made, with the code's hashes."""
    record = parse_rounds(output)
    record["placement"] = dict(record["placement"], cell=0, pad=0)
    return dict(record, run=run, code=dict(CODE))
