"""Running the programs and writing the report.

The x86-64 programs run in turn, run after run, so that a slow phase of the shared machine hits
every program alike; the 32-bit ones run once at the end, for their values only. Whatever has
been gathered is kept in report.partial.json after every program, so a failure or an interrupt
still leaves the raw samples, and never anything that looks like a complete report."""

import datetime
import json
import os
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

from report.bench import CHECKED, TIMED, TRANSFERS
from report.outputs import OutputError, parse_corobench, parse_reference

PARTIAL = "report.partial.json"
COMPLETE = ("report.json", "report.md", "report.svg")


class RunError(Exception):
    """A program could not be run or read; the message says which, in which run, and why."""


@dataclass
class Job:
    configuration: str
    program: str  # "corobench" or "reference"
    run: int
    path: Path

    def __str__(self):
        return f"{self.configuration} {self.program} ({self.path}), run {self.run}"


def plan(build, runs):
    def path(configuration, program):
        name = f"{configuration}.exe" if program == "corobench" else "corobench_reference.exe"
        return Path(build) / configuration / name

    jobs = [Job(c, p, run, path(c, p))
            for run in range(1, runs + 1) for c in TIMED for p in ("corobench", "reference")]
    return jobs + [Job(c, "corobench", 1, path(c, "corobench")) for c in CHECKED]


def execute(runner, job, timeout):
    """The program's standard output; RunError if it fails, crashes or overruns."""
    try:
        # A session of its own, so that a timeout ends Wine's children with it.
        process = subprocess.Popen([*runner, str(job.path)], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
    except OSError as e:
        raise RunError(f"{job}: cannot start {runner[0]}: {e}") from None
    try:
        out, err = process.communicate(timeout=timeout)
    except BaseException as e:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.communicate()
        if isinstance(e, subprocess.TimeoutExpired):
            raise RunError(f"{job}: timed out after {timeout:g} s") from None
        raise
    if process.returncode:
        why = (f"crashed (signal {-process.returncode})" if process.returncode < 0
               else f"exited with status {process.returncode}")
        tail = err.decode(errors="replace").strip().splitlines()[-5:]
        raise RunError(f"{job}: {why}" + "".join(f"\n  stderr: {line}" for line in tail))
    return out.decode(errors="replace")


def read(job, text):
    """(samples, counter frequency samples) of one program's output."""
    timed = job.configuration in TIMED
    try:
        if job.program == "corobench":
            lines, frequencies = parse_corobench(text), []
        else:
            frequencies, lines = parse_reference(text)
    except OutputError as e:
        raise RunError(f"{job}: unreadable output: {e}") from None
    samples = [{"configuration": job.configuration, "program": job.program, "row": line["row"],
                "run": job.run, "x": line["x"], "clocks": line["clocks"] if timed else None,
                "slice": line.get("slice")} for line in lines]
    return samples, [{"configuration": job.configuration, "run": job.run, "hz": hz}
                     for hz in frequencies]


def _duration(seconds):
    return str(datetime.timedelta(seconds=round(seconds)))


def estimate(remaining, durations):
    """Seconds left: each program as long as it took before, or as the average program."""
    every = [d for taken in durations.values() for d in taken]
    if not every:
        return None
    return sum(statistics.fmean(durations.get((j.configuration, j.program)) or every)
               for j in remaining)


def write_json(path, data):
    # Through a temporary file, so that an interrupt never leaves half a file.
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_text(json.dumps(data, indent=1) + "\n", encoding="utf-8")
    os.replace(temporary, path)


def gather(jobs, runner, timeout, out, report, log):
    """Runs every job into report["samples"], rewriting the partial file after each."""
    runs = max(j.run for j in jobs if j.configuration in TIMED)
    durations = {}
    started = time.monotonic()
    for number, job in enumerate(jobs, 1):
        left = estimate(jobs[number - 1:], durations)
        which = (f"run {job.run}/{runs}" if job.configuration in TIMED
                 else "check (32-bit, values only)")
        print(f"[{number}/{len(jobs)}] {which}: {job.configuration} {job.program}; "
              f"elapsed {_duration(time.monotonic() - started)}, "
              f"left {'unknown' if left is None else 'about ' + _duration(left)}",
              file=log, flush=True)
        begun = time.monotonic()
        samples, frequencies = read(job, execute(runner, job, timeout))
        durations.setdefault((job.configuration, job.program), []).append(time.monotonic() - begun)
        report["samples"] += samples
        report["counter_frequency"]["samples"] += frequencies
        hz = [f["hz"] for f in report["counter_frequency"]["samples"]]
        report["counter_frequency"]["median_hz"] = statistics.median(hz) if hz else None
        write_json(out / PARTIAL, report)
    print(f"all {len(jobs)} programs done in {_duration(time.monotonic() - started)}",
          file=log, flush=True)


def run(build, out, runs, timeout, runner, root, log=sys.stderr, collect=None):
    """Exit status of `report run`: 0 with the three files written, 1 with a message on log."""
    from report import chart, context, markdown, summary

    jobs = plan(build, runs)
    missing = list(dict.fromkeys(str(j.path) for j in jobs if not j.path.is_file()))
    if missing:
        print("report: missing programs (build them first):\n  " + "\n  ".join(missing), file=log)
        return 1
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    # An earlier run's results beside this run's partial file could pass for this run's.
    for name in COMPLETE + (PARTIAL,):
        (out / name).unlink(missing_ok=True)
    report = {
        "complete": False,
        "error": None,
        "context": {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
                    "runs": runs, "transfers": TRANSFERS},
        "counter_frequency": {"median_hz": None, "samples": []},
        "samples": [],
    }
    try:
        gather(jobs, runner, timeout, out, report, log)
    except (RunError, KeyboardInterrupt) as e:
        report["error"] = str(e) or "interrupted"
        write_json(out / PARTIAL, report)
        print(f"report: {report['error']}\nreport: no report written; the samples gathered so far "
              f"are in {out / PARTIAL}", file=log)
        return 130 if isinstance(e, KeyboardInterrupt) else 1

    report["complete"] = True
    report["context"].update((collect or context.collect)(root, build, TIMED + CHECKED))
    figures = summary.summarize(report)
    write_json(out / "report.json", report)
    (out / "report.md").write_text(markdown.render(report, figures), encoding="utf-8")
    chart.render(report, figures, out / "report.svg")
    (out / PARTIAL).unlink(missing_ok=True)
    print(f"report: {out / 'report.md'}, {out / 'report.svg'}, {out / 'report.json'}", file=log)
    return 0
