"""Running the programs and writing the report.

Every timed configuration's reference program's rounds (and in the first passes its main
program) run in turn, pass after pass, so that a slow phase of the shared machine falls on every
configuration alike, and each configuration's figures come from several processes; the
configurations whose 32-bit programs run under an emulator run their main program once at the
end, for its values only. Whatever has been gathered is kept in report.partial.json after every
program, so a failure or an interrupt still leaves the raw samples, and never anything that
looks like a complete report."""

import datetime
import os
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

from report import schema
from report.bench import CONFIGURATIONS, X64, X86
from report.outputs import OutputError, parse_corobench, parse_rounds

PARTIAL = "report.partial.json"
COMPLETE = ("report.json", "report.md", "report.svg")


class RunError(Exception):
    """A program could not be run or read; the message says which, in which run, and why."""


@dataclass
class Job:
    configuration: str
    program: str  # "corobench" or "rounds"
    run: int
    path: Path
    arguments: list = field(default_factory=list)

    def __str__(self):
        return f"{self.configuration} {self.program} ({self.path}), run {self.run}"


def program_path(build, configuration, program):
    name = f"{configuration}.exe" if program == "corobench" else "corobench_reference.exe"
    return Path(build) / configuration / name


def plan(build, runs, passes, seconds, target_ms, timed, checked):
    """Pass after pass, each timed configuration's rounds, the rounds' time shared out among the
    passes, each pass a process of its own; in the first `runs` passes its main program before
    them. The checked configurations' main programs come last."""
    each = f"{seconds / passes:g}"
    jobs = []
    for run in range(1, passes + 1):
        for configuration in timed:
            if run <= runs:
                jobs.append(Job(configuration, "corobench", run, program_path(build, configuration, "corobench")))
            jobs.append(Job(configuration, "rounds", run, program_path(build, configuration, "rounds"),
                            ["rounds", each, f"{target_ms:g}"]))
    jobs += [Job(c, "corobench", 1, program_path(build, c, "corobench")) for c in checked]
    return jobs


def execute(runner, job, timeout):
    """The program's standard output; RunError if it fails, crashes or overruns."""
    try:
        # A session of its own, so that a timeout ends Wine's children with it.
        process = subprocess.Popen([*runner, str(job.path), *job.arguments], stdout=subprocess.PIPE,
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


def record(report, job, text):
    """Adds what one program printed to the report."""
    configuration = report["configurations"][job.configuration]
    try:
        if job.program == "corobench":
            rows = parse_corobench(text)
            if not configuration["timed"]:
                # An emulator's clocks say nothing of the processor.
                rows = [dict(row, clocks=None) for row in rows]
            configuration["programs"].append({"run": job.run, "rows": rows})
        else:
            configuration["rounds"].append(dict(parse_rounds(text), run=job.run))
    except OutputError as e:
        raise RunError(f"{job}: unreadable output: {e}") from None


def _duration(seconds):
    return str(datetime.timedelta(seconds=round(seconds)))


def estimate(remaining, durations):
    """Seconds left: each program as long as it took before, or as the average program."""
    every = [d for taken in durations.values() for d in taken]
    if not every:
        return None
    return sum(statistics.fmean(durations.get((j.configuration, j.program)) or every)
               for j in remaining)


def gather(jobs, runner, timeout, out, report, log):
    """Runs every job into the report, rewriting the partial file after each."""
    passes = max((j.run for j in jobs), default=1)
    durations = {}
    started = time.monotonic()
    for number, job in enumerate(jobs, 1):
        left = estimate(jobs[number - 1:], durations)
        timed = report["configurations"][job.configuration]["timed"]
        which = f"pass {job.run}/{passes}" if timed else "check (values only)"
        print(f"[{number}/{len(jobs)}] {which}: {job.configuration} {job.program}; "
              f"elapsed {_duration(time.monotonic() - started)}, "
              f"left {'unknown' if left is None else 'about ' + _duration(left)}",
              file=log, flush=True)
        begun = time.monotonic()
        record(report, job, execute(runner, job, timeout))
        durations.setdefault((job.configuration, job.program), []).append(time.monotonic() - begun)
        schema.write(out / PARTIAL, report)
    print(f"all {len(jobs)} programs done in {_duration(time.monotonic() - started)}",
          file=log, flush=True)


def x86_mode(runner, choice):
    """(whether the 32-bit programs are timed, why), from the choice or from the runner."""
    if choice == "timed":
        return True, "asked for (--x86 timed)"
    if choice == "values":
        return False, "asked for (--x86 values)"
    try:
        done = subprocess.run([*runner, "--mode"], capture_output=True, text=True, timeout=1800)
        mode = done.stdout.strip() if done.returncode == 0 else ""
    except (OSError, subprocess.SubprocessError):
        mode = ""
    if mode == "native":
        return True, "this kernel runs 32-bit programs itself"
    if mode == "emulated":
        return False, ("this kernel cannot run 32-bit programs: they run under qemu-i386, whose "
                       "clocks are an emulator's, so they give values only")
    return False, "the runner could not say how it runs 32-bit programs, so they give values only"


def run(build, out, runs, passes, seconds, target_ms, timeout, runner, root, x86="auto",
        log=sys.stderr, collect=None):
    """Exit status of `report run`: 0 with the three files written, 1 with a message on log."""
    from report import chart, context, markdown, summary

    x86_timed, x86_why = x86_mode(runner, x86)
    timed = X64 + (X86 if x86_timed else ())
    checked = () if x86_timed else X86
    jobs = plan(build, runs, passes, seconds, target_ms, timed, checked)
    missing = list(dict.fromkeys(str(j.path) for j in jobs if not j.path.is_file()))
    if missing:
        print("report: missing programs (build them first):\n  " + "\n  ".join(missing), file=log)
        return 1
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    # An earlier run's results beside this run's partial file could pass for this run's.
    for name in COMPLETE + (PARTIAL,):
        (out / name).unlink(missing_ok=True)
    report = schema.new_report({
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "runs": runs, "passes": passes, "round_seconds": seconds, "round_target_ms": target_ms,
        "x86_timed": x86_timed, "x86_why": x86_why})
    report["configurations"] = {c: {"timed": c in timed, "programs": [], "rounds": []}
                                for c in CONFIGURATIONS if c in timed or c in checked}
    try:
        gather(jobs, runner, timeout, out, report, log)
    except (RunError, KeyboardInterrupt) as e:
        report["error"] = str(e) or "interrupted"
        schema.write(out / PARTIAL, report)
        print(f"report: {report['error']}\nreport: no report written; the samples gathered so far "
              f"are in {out / PARTIAL}", file=log)
        return 130 if isinstance(e, KeyboardInterrupt) else 1

    report["complete"] = True
    report["context"].update((collect or context.collect)(root, build, list(report["configurations"])))
    figures = summary.summarize(report)
    schema.write(out / "report.json", report)
    (out / "report.md").write_text(markdown.render(report, figures), encoding="utf-8")
    chart.render(report, figures, out / "report.svg")
    (out / PARTIAL).unlink(missing_ok=True)
    print(f"report: {markdown.left_out_line(figures)} (see report.md)", file=log)
    print(f"report: {out / 'report.md'}, {out / 'report.svg'}, {out / 'report.json'}", file=log)
    return 0
