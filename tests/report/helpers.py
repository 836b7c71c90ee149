"""Fixtures and small builders shared by the report's tests."""

from pathlib import Path

from report.bench import TRANSFERS, WORKS
from report.runner import Job, read

FIXTURES = Path(__file__).parent / "fixtures"

# What each configuration's fake program prints: captured-style outputs, not live timings.
OUTPUTS = {
    ("corobench-gnu-x64", "corobench"): "corobench-gnu-x64.out",
    ("corobench-gnu-x64", "reference"): "reference-gnu-x64.out",
    ("corobench-ms-x64", "corobench"): "corobench-ms-x64.out",
    ("corobench-ms-x64", "reference"): "reference-ms-x64.out",
    ("corobench-gnu-x86", "corobench"): "corobench-failing.out",
    ("corobench-ms-x86", "corobench"): "corobench-ms-x64.out",
    ("corobench-ms2010-x86", "corobench"): "corobench-gnu-x64.out",
}


def fixture(name):
    # As bytes, so the programs' CR LF line ends reach the parser as they would from Wine.
    return (FIXTURES / name).read_bytes().decode()


def report_of(runs=(1,), outputs=OUTPUTS):
    """A report holding the fixtures' output once per run, read as the runner reads it."""
    report = {"context": {"date": "2026-12-17T10:00:00+00:00", "processor": "Test CPU",
                          "cores": 2, "runs": len(runs)},
              "counter_frequency": {"samples": []}, "samples": []}
    for run in runs:
        for (configuration, program), name in outputs.items():
            samples, frequencies = read(Job(configuration, program, run, Path(name)), fixture(name))
            report["samples"] += samples
            report["counter_frequency"]["samples"] += frequencies
    return report


def sample(configuration, row, per_transfer=None, x=WORKS, run=1, program="corobench"):
    clocks = None if per_transfer is None else round(per_transfer * TRANSFERS)
    return {"configuration": configuration, "program": program, "row": row, "run": run,
            "x": x, "clocks": clocks, "slice": None}
