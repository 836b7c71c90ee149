"""Running the programs and writing the report.

Every timed configuration's reference program's rounds (and in the first passes its main
program) run in turn, pass after pass, so that a slow phase of the shared machine falls on every
configuration alike, and each configuration's figures come from several processes; the
configurations whose 32-bit programs run under an emulator run their main program once, for its
values only. Before anything runs, each configuration's reference program says what its programs
are (its manifest), which the report keeps and reads them by. Whatever has been gathered is kept
in report.partial.json and rounds.partial.json.gz after every program, so a failure or an
interrupt still leaves the raw samples, and never anything that looks like a complete report: the
four files of a finished one replace each other's predecessors together, with the signals held
off, and the output directory is locked against a second run."""

import contextlib
import datetime
import decimal
import fcntl
import json
import os
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

from report import manifest as manifests
from report import neighbour as neighbours
from report import schema
from report.bench import CONFIGURATIONS, X64, X86, placements
from report.outputs import OutputError, parse_corobench, parse_rounds
from report.signals import Interrupted, held_off, interruptible

PARTIAL = (schema.PARTIAL, schema.PARTIAL_ROUNDS)
COMPLETE = (schema.REPORT, schema.ROUNDS, "report.md", "report.svg")
LOCK = "report.lock"


class RunError(Exception):
    """A program could not be run or read; the message says which, in which run, and why."""


class SettingsError(RunError):
    """The settings ask what the reference program would refuse: a wrong command line."""


@dataclass(frozen=True)
class Settings:
    """What `scripts/report run` was asked for."""
    build: Path  # the directory holding build/<configuration>/
    out: Path  # where the report goes
    runner: tuple  # the command that runs one program, given its path
    root: Path  # the checkout, whose context the report records
    runs: int = 2  # of each timed configuration's main program
    passes: int = 8  # of each timed configuration's reference program
    seconds: float = 48  # of rounds per configuration, shared among the passes
    target_ms: float = 2  # one execution of a series' longest part
    timeout: float = 900  # seconds allowed each program
    x86: str = "auto"  # timed, values or auto: how the 32-bit configurations run
    neighbour: dict | None = None  # the neighbour's settings, or None for none
    goal: float | None = None  # more rounds while an interval is wider, a fraction either side
    cap: float | None = None  # seconds from the first program to the last
    every_line: bool = False  # every line of the catalogue, not the headline's alone
    kind: str = "full"


@dataclass
class Attempt:
    """How far a run got, for what it says where it stops."""
    reason: str = ""  # why it stopped
    kept: str = ""  # where the samples gathered are
    whole: bool = False  # the report was put in place


@contextlib.contextmanager
def locked(out):
    """Holds out/report.lock for one run, with this process's id in it; RunError naming the
    holder where another run has it."""
    path = out / LOCK
    while True:
        handle = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = os.read(handle, 64).decode(errors="replace").strip() or "unknown"
            os.close(handle)
            raise RunError(f"{out} is in use by another report run (pid {holder})") from None
        try:
            # The run before may have removed the file between this open and this lock.
            if os.stat(path).st_ino == os.fstat(handle).st_ino:
                break
        except FileNotFoundError:
            pass
        os.close(handle)
    try:
        os.ftruncate(handle, 0)
        os.write(handle, f"{os.getpid()}\n".encode())
        yield
    finally:
        path.unlink(missing_ok=True)
        os.close(handle)


NEIGHBOUR = Path(__file__).resolve().parent.parent / "scripts" / "neighbour"


@contextlib.contextmanager
def neighbour(found, report):
    """Runs the neighbour with these settings (none where found is None) for the block, and
    records them in the report's context, with what it did once it is ended."""
    if found is None:
        report["context"]["neighbour"] = None
        yield
        return
    low, high = found["stretch"]
    record = {"busy": found["busy"], "stretch_ms": [low, high], "work": found["work"],
              "memory_mib": found["memory"], "seed": found["seed"], "done": None}
    report["context"]["neighbour"] = record
    try:
        process = subprocess.Popen([sys.executable, str(NEIGHBOUR), *neighbours.arguments(found)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, start_new_session=True, text=True)
    except OSError as e:
        raise RunError(f"cannot start the neighbour {NEIGHBOUR}: {e}") from None
    try:
        if process.stdout.readline().strip() != "ready":
            raise RunError(f"the neighbour {NEIGHBOUR} did not start: "
                           f"{process.stderr.read().strip()[-300:] or 'it said nothing'}")
        yield
    finally:
        with held_off():
            record["done"] = _end_neighbour(process)


def _end_neighbour(process):
    """Ends the neighbour; what it says it did, or None where it says nothing readable."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        out, _ = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, _ = process.communicate()
    try:
        done = json.loads(out.strip().splitlines()[-1])
        return {"seconds": float(done["seconds"]), "busy_seconds": float(done["busy_seconds"]),
                "stretches": int(done["stretches"])}
    except (ValueError, IndexError, KeyError, TypeError):
        return None


@dataclass
class Job:
    configuration: str
    program: str  # "corobench", "rounds" or "manifest"
    run: int
    path: Path
    arguments: list = field(default_factory=list)
    step: str = "rounds"  # "main" (timed), "rounds" or "check" (values only): alike in time
    cell: int | None = None  # the placement of a run of the rounds

    def __str__(self):
        if self.program == "manifest":
            return f"{self.configuration} manifest ({self.path})"
        return f"{self.configuration} {self.program} ({self.path}), run {self.run}"


def program_path(build, configuration, program, pad=0):
    """The main program, or the reference program linked with this pad before its hot code."""
    if program == "corobench":
        name = f"{configuration}.exe"
    else:
        name = f"corobench_reference-{pad}.exe" if pad else "corobench_reference.exe"
    return Path(build) / configuration / name


CODE = "corobench_reference.code.json"


def rounds_job(build, configuration, run, each, target_ms, every_line):
    """The run-th run of a configuration's rounds, at the placement whose turn it is."""
    cell = (run - 1) % len(placements())
    placement = placements()[cell]
    arguments = ["rounds", each, digits(target_ms), f"stack={placement['stack']}",
                 f"data={placement['data']}"] + (["lines=all"] if every_line else [])
    return Job(configuration, "rounds", run, program_path(build, configuration, "rounds", placement["pad"]),
               arguments, cell=cell)


def digits(value):
    """A number as the reference program takes it, digits and at most one point (1e-05 is
    0.00001), no longer than it needs."""
    return format(decimal.Decimal(repr(value)).normalize(), "f")


def plan(build, runs, passes, seconds, target_ms, timed, checked, every_line=False):
    """Pass after pass, each timed configuration's rounds, the rounds' time shared out among the
    passes, each pass a process of its own at the next placement; in the first `runs` passes its
    main program before them. The checked configurations' main programs come right after the
    first pass, so that every kind of step has been timed early and the estimate of the time left
    includes them."""
    each = digits(seconds / passes)
    jobs = []
    for run in range(1, passes + 1):
        for configuration in timed:
            if run <= runs:
                jobs.append(Job(configuration, "corobench", run,
                                program_path(build, configuration, "corobench"), step="main"))
            jobs.append(rounds_job(build, configuration, run, each, target_ms, every_line))
        if run == 1:
            jobs += [Job(c, "corobench", 1, program_path(build, c, "corobench"), step="check")
                     for c in checked]
    return jobs


def output(command, timeout):
    """(exit status, standard output, standard error) of a command, in a session of its own so
    that whatever ends it early (a timeout, a signal to this process) ends its children too."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except BaseException:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.communicate()
        raise
    return process.returncode, out, err


def execute(runner, job, timeout):
    """The program's standard output; RunError if it fails, crashes or overruns."""
    try:
        status, out, err = output([*runner, str(job.path), *job.arguments], timeout)
    except OSError as e:
        raise RunError(f"{job}: cannot start {runner[0]}: {e}") from None
    except subprocess.TimeoutExpired:
        raise RunError(f"{job}: timed out after {timeout:g} s") from None
    if status:
        why = f"crashed (signal {-status})" if status < 0 else f"exited with status {status}"
        tail = err.decode(errors="replace").strip().splitlines()[-5:]
        raise RunError(f"{job}: {why}" + "".join(f"\n  stderr: {line}" for line in tail))
    return out.decode(errors="replace")


def code_hashes(path):
    """{line id: hash of its code} from the file the build writes beside the reference program;
    None where it cannot be read (a comparison then cannot tell whether the code changed)."""
    try:
        found = json.loads((Path(path).parent / CODE).read_text(encoding="utf-8"))
        hashes = found["hashes"]
        if found.get("format") == "corobench-code" and isinstance(hashes, dict) and all(
                isinstance(k, str) and isinstance(v, str) for k, v in hashes.items()):
            return hashes
    except (OSError, ValueError, KeyError, TypeError):
        pass
    return None


def record(report, job, text):
    """Adds what one program printed to the report."""
    configuration = report["configurations"][job.configuration]
    try:
        if job.program == "corobench":
            rows = parse_corobench(text, configuration["manifest"])
            if not configuration["timed"]:
                # An emulator's clocks say nothing of the processor.
                rows = [dict(row, clocks=None) for row in rows]
            configuration["programs"].append({"run": job.run, "rows": rows})
        else:
            rounds = parse_rounds(text)
            if job.cell is not None:
                rounds["placement"] = {"cell": job.cell, "pad": placements()[job.cell]["pad"],
                                       **rounds["placement"]}
            configuration["rounds"].append(dict(rounds, run=job.run, code=code_hashes(job.path)))
    except OutputError as e:
        raise RunError(f"{job}: unreadable output: {e}") from None


def _duration(seconds):
    return str(datetime.timedelta(seconds=round(seconds)))


def estimate(remaining, durations):
    """(seconds left, the steps none of which has run yet) from what this run has measured: each
    program as long as it took before, one that has not run yet as long as the others of its
    step took (an emulated 32-bit check as another, a pass's rounds as another's)."""
    by_step = {}
    for (_, _, step), taken in durations.items():
        by_step.setdefault(step, []).extend(taken)
    seconds, unknown = 0.0, set()
    for job in remaining:
        taken = durations.get((job.configuration, job.program, job.step)) or by_step.get(job.step)
        if taken:
            seconds += statistics.fmean(taken)
        else:
            unknown.add(job.step)
    return seconds, unknown


STEP_NAMES = {"main": "main program", "rounds": "rounds", "check": "32-bit check"}


def _left(seconds, unknown):
    if not unknown:
        return f"left about {_duration(seconds)}"
    steps = " or ".join(STEP_NAMES[s] for s in sorted(unknown))
    return f"left more than {_duration(seconds)} (no {steps} timed yet)"


def gather(jobs, runner, timeout, out, report, log, more=None):
    """Runs every job into the report, rewriting the partial file after each; then, while
    more(report, durations, elapsed seconds) gives further jobs, those too."""
    passes = max((j.run for j in jobs), default=1)
    durations = {}
    started = time.monotonic()
    queue, done, extra = list(jobs), 0, False
    while queue:
        for job in queue:
            done += 1
            elapsed = time.monotonic() - started
            if extra:
                where = f"[{done}] more rounds: {job.configuration} rounds, run {job.run}"
                left = f"{more.left(elapsed)}"
            else:
                which = f"pass {job.run}/{passes}" if job.step != "check" else "check (values only)"
                where = f"[{done}/{len(jobs)}] {which}: {job.configuration} {job.program}"
                seconds, unknown = estimate(jobs[done - 1:], durations)
                left = _left(seconds, unknown) + (more.beyond(elapsed + seconds) if more else "")
            print(f"{where}; elapsed {_duration(elapsed)}, {left}", file=log, flush=True)
            begun = time.monotonic()
            record(report, job, execute(runner, job, timeout))
            schema.write(out, report, partial=True)
            durations.setdefault((job.configuration, job.program, job.step), []).append(time.monotonic() - begun)
        queue, extra = (more(report, durations, time.monotonic() - started) if more else []), True
    print(f"all {done} programs done in {_duration(time.monotonic() - started)}", file=log, flush=True)
    return time.monotonic() - started


@dataclass
class Schedule:
    """Rounds beyond the planned passes, a pass of each configuration short of the goal at a
    time, for as long as another pass fits in the cap."""
    build: Path
    seconds: str  # of rounds a pass
    target_ms: float
    goal: float  # the widest interval wanted, as a fraction either side of the figure
    cap: float  # seconds from the first program to the last
    every_line: bool = False
    stopped: str = "the planned passes only"

    def beyond(self, planned_end):
        # Whether the planned passes will meet the goal is known only once they are done, so
        # the extra rounds are told as what they can add at most, not folded into the estimate.
        more = round(self.cap - planned_end)
        return f", then up to {_duration(more)} more while a figure is wider than ±{self.goal:.1%}" if more > 0 else ""

    def left(self, elapsed):
        return f"more rounds until every figure's interval is within ±{self.goal:.1%} or " \
               f"{_duration(self.cap)} have passed ({_duration(max(0, self.cap - elapsed))} left)"

    def __call__(self, report, durations, elapsed):
        from report import summary

        short = shortfalls(summary.summarize(report), self.goal)
        if not short:
            self.stopped = f"every figure's interval within ±{self.goal:.1%}"
            return []
        jobs = [rounds_job(self.build, name, len(report["configurations"][name]["rounds"]) + 1,
                           self.seconds, self.target_ms, self.every_line)
                for name in dict.fromkeys(name for name, _, _ in short)]
        needed, _ = estimate(jobs, durations)
        if elapsed + needed > self.cap:
            self.stopped = f"the cap reached: another pass would have ended past {_duration(self.cap)}"
            return []
        return jobs


def shortfalls(figures, goal):
    """(configuration, figure, half width or None) of every headline figure whose interval is
    wider than the goal either side, or has none: the control's ratio, and each row's ratio to
    its floor and its core cycles per transfer."""
    short = []
    for name, config in figures.configurations.items():
        if not config.timed:
            continue
        found = [(f"{pair.series} ratio", pair.ratio) for pair in config.pairs.values()]
        found += [(f"{row} core cycles", config.lines[row].core) for row in config.pairs
                  if row != manifests.control(config.manifest) and row in config.lines]
        short += [(name, what, interval.half_width) for what, interval in found
                  if interval is not None and (interval.half_width is None or interval.half_width > goal)]
    return short


def x86_mode(runner, choice):
    """(whether the 32-bit programs are timed, why), from the choice or from the runner."""
    if choice == "timed":
        return True, "asked for (--x86 timed)"
    if choice == "values":
        return False, "asked for (--x86 values)"
    try:
        status, out, _ = output([*runner, "--mode"], 1800)
        mode = out.decode(errors="replace").strip() if status == 0 else ""
    except (OSError, subprocess.SubprocessError):
        mode = ""
    if mode == "native":
        return True, "this kernel runs 32-bit programs itself"
    if mode == "emulated":
        return False, ("this kernel cannot run 32-bit programs: they run under qemu-i386, whose "
                       "clocks are an emulator's, so they give values only")
    return False, "the runner could not say how it runs 32-bit programs, so they give values only"


def manifests_of(settings, configurations):
    """{configuration: its manifest}, each as its reference program prints it, checked against
    the settings: RunError where one cannot be run or read, SettingsError where the settings or
    the placements ask what it would refuse."""
    found = {}
    for name in configurations:
        job = Job(name, "manifest", 0, program_path(settings.build, name, "rounds"), ["manifest"])
        try:
            manifest = manifests.parse(execute(settings.runner, job, settings.timeout))
        except manifests.ManifestError as e:
            raise RunError(f"{job}: {e}") from None
        if manifest["configuration"] != name:
            raise RunError(f"{job}: the manifest of {manifest['configuration']!r}")
        within(settings, manifest)
        found[name] = manifest
    return found


def within(settings, manifest):
    """SettingsError where the reference program would refuse a setting or a placement."""
    limits = manifest["limits"]
    if settings.target_ms > limits["milliseconds"]:
        raise SettingsError(f"--target-ms {settings.target_ms:g} is more than the reference program's "
                            f"{limits['milliseconds']:g} ms")
    if settings.seconds / settings.passes > limits["seconds"]:
        raise SettingsError(f"--seconds {settings.seconds:g} over {settings.passes} passes is more than "
                            f"{limits['seconds']:g} s a run")
    for k, placement in enumerate(placements()):
        if (placement["stack"] > limits["stack_offset"] or placement["stack"] % limits["stack_multiple"]
                or placement["data"] > limits["data_offset"]):
            raise SettingsError(f"placement {k} (stack {placement['stack']}, input {placement['data']}) is "
                                f"not one {manifest['configuration']}'s reference program takes")


def run(settings, log=sys.stderr, collect=None):
    """Exit status of `report run`: 0 with the report written, 1 with a message on log, 2 where
    the settings ask what a reference program would refuse, 128 plus the signal's number where
    one of SIGNALS ended it. With a goal and a cap, rounds go on past the planned passes while a
    figure's interval is wider than the goal and another pass fits in the cap; with neighbour
    settings, the neighbour runs all the while; with every_line, the reference programs time
    every line of their catalogue, not only the rows, their floors, the control and what a user
    would take instead."""
    attempt = Attempt()
    with interruptible():
        try:
            return _run(settings, log, collect, attempt)
        except Interrupted as e:
            if attempt.kept:
                print(f"report: {attempt.reason}\nreport: no report written; {attempt.kept}", file=log)
            else:
                print(f"report: {e}; nothing written", file=log)
            return 128 + e.signum
        except RunError as e:
            print(f"report: {e}", file=log)
            return 2 if isinstance(e, SettingsError) else 1


def _run(settings, log, collect, attempt):
    from report import context, markdown

    build, out = settings.build, Path(settings.out)
    x86_timed, x86_why = x86_mode(settings.runner, settings.x86)
    timed = X64 + (X86 if x86_timed else ())
    checked = () if x86_timed else X86
    jobs = plan(build, settings.runs, settings.passes, settings.seconds, settings.target_ms, timed,
                checked, settings.every_line)
    # Every placement's program, which more passes than planned may take, the code's hashes, and
    # the reference program of every configuration, which says what its programs are.
    needed = [j.path for j in jobs] + [program_path(build, c, "rounds", p["pad"]) for c in timed
                                       for p in placements()] + [Path(build) / c / CODE for c in timed]
    needed += [program_path(build, c, "rounds") for c in checked]
    missing = list(dict.fromkeys(str(path) for path in needed if not path.is_file()))
    if missing:
        raise RunError("missing programs (build them first):\n  " + "\n  ".join(missing))
    found = manifests_of(settings, [c for c in CONFIGURATIONS if c in timed or c in checked])
    out.mkdir(parents=True, exist_ok=True)
    with locked(out):
        # An earlier run's results beside this run's partial file could pass for this run's.
        for name in COMPLETE + PARTIAL:
            (out / name).unlink(missing_ok=True)
        report = schema.new_report({
            "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
            "runs": settings.runs, "passes": settings.passes, "round_seconds": settings.seconds,
            "round_target_ms": settings.target_ms, "x86_timed": x86_timed, "x86_why": x86_why,
            "lines": "all" if settings.every_line else "headline", "placements": placements()},
            settings.kind)
        report["configurations"] = {c: {"timed": c in timed, "manifest": manifest, "programs": [], "rounds": []}
                                    for c, manifest in found.items()}
        doing = ""
        more = None
        if settings.goal is not None and settings.cap is not None:
            more = Schedule(build, digits(settings.seconds / settings.passes), settings.target_ms,
                            settings.goal, settings.cap, settings.every_line)
        try:
            with neighbour(settings.neighbour, report):
                taken = gather(jobs, settings.runner, settings.timeout, out, report, log, more)
            report["context"]["schedule"] = {
                "goal": settings.goal, "cap_seconds": settings.cap, "seconds": round(taken, 1),
                "stopped": more.stopped if more else "the planned passes only",
                "passes": {name: len(c["rounds"]) for name, c in report["configurations"].items() if c["timed"]},
                "short": []}
            doing = " while the report was being written"
            report["context"].update((collect or context.collect)(settings.root, build, list(report["configurations"])))
            summary = write_whole(out, report, attempt)
        except (RunError, Interrupted, OSError) as e:
            # A file that could not be written (a full disk) stops the run like a program that failed.
            attempt.reason = f"{e}{doing}"
            if attempt.whole:
                # In place already: what failed came after (the partial files' removal).
                raise RunError(f"{attempt.reason}, after the report was put in place whole") from None
            attempt.kept = keep(out, report, attempt.reason)
            if isinstance(e, Interrupted):
                raise
            raise RunError(f"{attempt.reason}\nreport: no report written; {attempt.kept}") from None
    print(f"report: {markdown.left_out_line(summary)} (see report.md)", file=log)
    print(f"report: {out / 'report.md'}, {out / 'report.svg'}, {out / schema.REPORT}, {out / schema.ROUNDS}",
          file=log)
    return 0


def keep(out, report, reason):
    """Writes what was gathered, never marked complete, with the reason the run stopped; says
    where it is, or that the reason could not be recorded (a full disk)."""
    path = out / schema.PARTIAL
    try:
        schema.write(out, dict(report, complete=False, error=reason), partial=True)
        return f"the samples gathered so far are in {path}"
    except OSError as e:
        if path.exists():
            return (f"{path} holds the samples as last written, without the reason (it could not "
                    f"be recorded: {e.strerror or e})")
        return f"the samples could not be kept ({e})"


def write_whole(out, report, attempt):
    """Writes the report's four files, all or none (schema.write_together), and the run is over
    once they are in place. The summary of the report."""
    from report import figures
    from report import summary as summaries

    finished = dict(report, complete=True)
    summary = summaries.summarize(finished)
    schedule = finished["context"].get("schedule")
    if schedule and schedule["goal"] is not None:
        schedule["short"] = [{"configuration": name, "figure": what, "half_width": width}
                             for name, what, width in shortfalls(summary, schedule["goal"])]

    def whole():
        attempt.whole = True
        for name in PARTIAL:
            (out / name).unlink(missing_ok=True)

    schema.write_together(out, figures.outputs(finished, summary), whole)
    return summary
