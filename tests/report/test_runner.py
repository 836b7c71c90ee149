import contextlib
import errno
import gzip
import io
import json
import os
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from report import cli, schema
from config import configurations
from report.bench import X64, X86, placements
from report.runner import CODE, Settings, code_hashes, estimate, locked, plan, program_path, run
from tests.report.helpers import CODE as HASHES
from tests.report.helpers import FIXTURES, ROW_LABELS, fixture_file, manifest, manifest_output

PLACEMENTS = placements()
from tests.report.test_schema import NO_SPACE, run_command, umask

ROOT = Path(__file__).resolve().parents[2]

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "report"
COMPLETE = ["report.json", "report.md", "report.svg", "rounds.json.gz"]
PARTIAL = ["report.partial.json", "rounds.partial.json.gz"]
CONTEXT = {"processor": "Test CPU", "cores": 2, "wine": "wine-test", "compilers": {},
           "commit": "abc", "clean": True}
OUTPUTS = {"corobench": "corobench-gnu-x64.out", "rounds": "rounds-gnu-x64.out"}


class Fakes(unittest.TestCase):
    """A build of fake programs, run by a fake runner."""

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.root = Path(directory.name)
        self.build = self.root / "build"
        self.out = self.root / "out"
        # Run by /bin/sh in place of Wine: each fake program is a shell script, and the runner
        # answers --mode as the real one does.
        self.runner = self.root / "runner"
        self.mode("emulated")
        outputs = {program: fixture_file(name, self.root) for program, name in OUTPUTS.items()}
        for job in plan(self.build, 1, 1, 60, 2, X64 + X86, ()):
            self.program(job.configuration, job.program, f"cat {shlex.quote(str(outputs[job.program]))}")

    def mode(self, answer):
        self.runner.write_text(f'#!/bin/sh\nif [ "$1" = --mode ]; then echo {answer}; exit 0; fi\nexec /bin/sh "$@"\n')
        self.runner.chmod(0o755)

    def program(self, configuration, program, script, told=None):
        """The fake program, every placement's where it is the reference program, with the
        hashes of its code beside it; the reference program says `told` where it is asked for its
        manifest (by default the fixture's, of its configuration)."""
        pads = {p["pad"] for p in PLACEMENTS} if program == "rounds" else {0}
        if program == "rounds":
            answer = self.root / f"manifest-{configuration}.out"
            answer.write_bytes((told if told is not None else manifest_output(configuration)).encode())
            script = f'if [ "$1" = manifest ]; then cat {shlex.quote(str(answer))}; exit 0; fi\n{script}'
        for pad in pads:
            path = program_path(self.build, configuration, program, pad)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(script + "\n")
        (path.parent / CODE).write_text(json.dumps({"format": "corobench-code", "hashes": HASHES}))

    def run_report(self, runs=1, passes=1, timeout=60, x86="auto", collect=lambda *_: CONTEXT, **more):
        log = io.StringIO()
        status = run(Settings(build=self.build, out=self.out, runner=(str(self.runner),), root=self.build,
                              runs=runs, passes=passes, seconds=more.pop("seconds", 60), target_ms=2,
                              timeout=timeout, x86=x86, **more), log=log, collect=collect)
        return status, log.getvalue()

    def report(self, name="report.json"):
        """The report the run wrote, held in memory, its runs in it: read as JSON alone, as the
        fake programs print the rounds of one placement whichever they are run at."""
        answer = json.loads((self.out / name).read_text())
        return schema.merge(answer, json.loads(gzip.decompress((self.out / answer["rounds"]["file"]).read_bytes())))

    def stale(self):
        self.out.mkdir(parents=True)
        for name in COMPLETE + PARTIAL:
            (self.out / name).write_text("from an earlier run")


class Runner(Fakes):
    def test_a_complete_run_on_a_kernel_that_emulates_32_bit_code(self):
        self.stale()
        status, log = self.run_report(runs=2, passes=3)
        self.assertEqual(status, 0, log)
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), COMPLETE)
        report = self.report()
        self.assertTrue(report["complete"])
        self.assertEqual((report["format"], report["version"]), ("corobench-report", 5))
        # Each configuration with its manifest, as its reference program said it.
        self.assertEqual({name: c["manifest"] for name, c in report["configurations"].items()},
                         {name: manifest(name) for name in X64 + X86})
        self.assertEqual(report["context"]["wine"], "wine-test")
        self.assertFalse(report["context"]["x86_timed"])
        self.assertIn("qemu-i386", report["context"]["x86_why"])
        configurations = report["configurations"]
        self.assertEqual([c for c in configurations if configurations[c]["timed"]], list(X64))
        for name in X64:
            self.assertEqual([p["run"] for p in configurations[name]["programs"]], [1, 2])
            self.assertEqual([r["run"] for r in configurations[name]["rounds"]], [1, 2, 3])
            # Each run at the placement of its turn, with the code's hashes from beside the program.
            self.assertEqual([r["placement"]["cell"] for r in configurations[name]["rounds"]], [0, 1, 2])
            self.assertEqual([r["placement"]["pad"] for r in configurations[name]["rounds"]], [0, 16, 32])
            self.assertEqual({json.dumps(r["code"]) for r in configurations[name]["rounds"]}, {json.dumps(HASHES)})
        self.assertEqual(report["context"]["placements"], [dict(p) for p in PLACEMENTS])
        self.assertEqual(report["context"]["lines"], "headline")
        for name in X86:
            self.assertEqual(len(configurations[name]["programs"]), 1)
            self.assertEqual(configurations[name]["rounds"], [])
            # An emulator's clocks are never kept.
            self.assertEqual({row["clocks"] for row in configurations[name]["programs"][0]["rows"]}, {None})
        # Pass after pass, each timed configuration's main program in the first two, then its
        # rounds; the checks right after the first pass, so that every step is timed early.
        starts = [line.split("] ", 1)[1].split(";")[0] for line in log.splitlines() if line.startswith("[")]
        first = [f"pass 1/3: {c} {p}" for c in X64 for p in ("corobench", "rounds")]
        checks = [f"check (values only): {c} corobench" for c in X86]
        self.assertEqual(starts[:len(first) + len(checks) + 1],
                         first + checks + [f"pass 2/3: {X64[0]} corobench"])
        self.assertEqual(starts[-len(X64):], [f"pass 3/3: {c} rounds" for c in X64])
        self.assertIn("qemu-i386", (self.out / "report.md").read_text())
        self.assertRegex(log, r"report: kept, as a low quantile sees through them: \d+ of \d+ rounds whose probes disagreed")

    def test_on_a_kernel_that_runs_32_bit_code_every_configuration_is_timed(self):
        for mode, choice, timed in [("native", "auto", True), ("emulated", "timed", True),
                                    ("native", "values", False), ("broken", "auto", False)]:
            with self.subTest((mode, choice)):
                self.mode(mode)
                status, log = self.run_report(x86=choice)
                self.assertEqual(status, 0, log)
                report = self.report()
                self.assertEqual([c["timed"] for c in report["configurations"].values()],
                                 [True] * len(X64) + [timed] * len(X86))
                self.assertEqual(bool(report["configurations"][X86[0]]["rounds"]), timed)

    def test_rounds_go_on_while_a_figure_is_short_of_the_goal_and_the_cap_allows(self):
        # Every run of a fake program prints the same rounds (a quiet run's, captured), so that an
        # interval over six runs or more has no width, and over fewer there is none.
        cases = [
            # (what, goal, cap, runs of each reference program, stopped, figures short)
            ("no goal: the planned passes", None, None, 2, "the planned passes only", None),
            ("until the intervals are narrow", 0.02, 3600, 6, "every figure's interval within ±2.0%", False),
            ("until the cap", 0.02, 1e-6, 2, "the cap reached", True),
        ]
        for name in X64:
            self.program(name, "rounds", f"cat {shlex.quote(str(FIXTURES / 'rounds-quiet-gnu-x64.out'))}")
        for what, goal, cap, runs, stopped, short in cases:
            with self.subTest(what):
                status, log = self.run_report(passes=2, x86="values", goal=goal, cap=cap)
                self.assertEqual(status, 0, log)
                # While the planned passes run, the time left says what more rounds may add, at
                # most: whether they will be needed is known only once the passes are done.
                self.assertEqual("more while a figure is wider than ±2.0%" in log, what == "until the intervals are narrow", log)
                report = self.report()
                schedule = report["context"]["schedule"]
                self.assertEqual(schedule["passes"], {name: runs for name in X64})
                self.assertEqual([len(report["configurations"][n]["rounds"]) for n in X64], [runs] * len(X64))
                self.assertTrue(schedule["stopped"].startswith(stopped), schedule["stopped"])
                self.assertEqual((schedule["goal"], schedule["cap_seconds"]), (goal, cap))
                if short is None:
                    self.assertEqual(schedule["short"], [])
                    continue
                self.assertEqual(bool(schedule["short"]), short)
                text = (self.out / "report.md").read_text()
                self.assertIn(f"stopped: {schedule['stopped']}", text)
                if short:
                    # Two runs give no interval: every headline figure is short of the goal.
                    self.assertEqual({s["half_width"] for s in schedule["short"]}, {None})
                    self.assertIn({"configuration": X64[0], "figure": "coro1 ratio", "half_width": None},
                                  schedule["short"])
                    self.assertIn(f"{X64[0]} coro1 core cycles (no interval)", text)
                else:
                    self.assertIn(f"more rounds: {X64[-1]} rounds, run 6", log)
                    self.assertIn("stayed wider than the goal of ±2.0%: none", text)

    def test_the_neighbour_runs_all_the_while_and_its_settings_are_recorded(self):
        from report.neighbour import settings

        status, log = self.run_report(x86="values", neighbour=settings("busy=0.5,stretch=1-5,memory=4,seed=9"))
        self.assertEqual(status, 0, log)
        report = self.report()
        record = report["context"]["neighbour"]
        self.assertEqual({k: v for k, v in record.items() if k != "done"},
                         {"busy": 0.5, "stretch_ms": [1.0, 5.0], "work": "mixed", "memory_mib": 4, "seed": 9})
        # Ended by the run, it said what it did.
        self.assertGreater(record["done"]["seconds"], 0)
        self.assertLessEqual(record["done"]["busy_seconds"], record["done"]["seconds"])
        self.assertIn("neighbour: busy 50% in 1-5 ms stretches, mixed", (self.out / "report.md").read_text())
        status, log = self.run_report(x86="values")
        self.assertIsNone(self.report()["context"]["neighbour"])

    def test_a_failing_program_stops_the_report_and_keeps_the_samples(self):
        cases = [
            # (what, the program's script, timeout, words the message must hold)
            ("non-zero exit", "echo oops >&2; exit 3", 60, ["exited with status 3", "stderr: oops"]),
            ("crash", "kill -SEGV $$", 60, ["crashed (signal 11)"]),
            ("garbage", "echo garbage; echo", 60, ["unreadable output", "line 1", "'garbage'"]),
            # Long enough for the program before it to finish on a loaded machine.
            ("timeout", "sleep 60", 3, ["timed out after 3 s"]),
        ]
        for what, script, timeout, words in cases:
            with self.subTest(what):
                self.setUp()
                self.stale()
                self.program("corobench-gnu-x64", "rounds", script)
                status, log = self.run_report(runs=2, passes=2, timeout=timeout)
                self.assertEqual(status, 1)
                for word in words + ["corobench-gnu-x64 rounds", "run 1"]:
                    self.assertIn(word, log)
                self.assertEqual(sorted(p.name for p in self.out.iterdir()), PARTIAL)
                partial = self.report(schema.PARTIAL)
                self.assertFalse(partial["complete"])
                self.assertIn(words[0], partial["error"])
                self.assertEqual(len(partial["configurations"]["corobench-gnu-x64"]["programs"]), 1)

    def test_a_missing_program_stops_before_anything_runs(self):
        # One the planned passes take, one only more passes would, the code's hashes, and a
        # 32-bit configuration's reference program, which gives its values only but says what
        # its programs are.
        for where in (lambda build: program_path(build, X64[0], "rounds"),
                      lambda build: program_path(build, X64[1], "rounds", 48),
                      lambda build: build / X64[0] / CODE,
                      lambda build: program_path(build, X86[0], "rounds")):
            self.setUp()
            path = where(self.build)
            with self.subTest(path.name):
                path.unlink()
                status, log = self.run_report()
                self.assertEqual(status, 1)
                self.assertIn(str(path), log)
                self.assertFalse(self.out.exists())

    def test_a_second_run_into_one_directory_is_refused_naming_the_first(self):
        self.out.mkdir()
        with locked(self.out):
            self.assertEqual((self.out / "report.lock").read_text(), f"{os.getpid()}\n")
            status, log = self.run_report()
        self.assertEqual(status, 1)
        self.assertEqual(log, f"report: {self.out} is in use by another report run (pid {os.getpid()})\n")
        # Nothing of the first run's was touched, and the lock goes with the run that held it.
        self.assertEqual(list(self.out.iterdir()), [])
        status, log = self.run_report()
        self.assertEqual(status, 0, log)
        self.assertNotIn("report.lock", [p.name for p in self.out.iterdir()])

    def test_a_signal_ends_the_program_and_leaves_the_samples_with_the_reason(self):
        # The second pass's rounds wait to be interrupted, having said where.
        started = self.root / "started"
        self.program("corobench-ms-x64", "rounds",
                     f"test -e {started}.1 && {{ echo $$ > {started}; exec sleep 300; }}; "
                     f"touch {started}.1; cat {shlex.quote(str(FIXTURES / OUTPUTS['rounds']))}")
        for number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal.Signals(number).name):
                for path in (started, Path(f"{started}.1")):
                    path.unlink(missing_ok=True)
                report = subprocess.Popen(
                    [str(SCRIPT), "run", "--runs", "1", "--passes", "2", "--seconds", "1", "--x86", "values",
                     "--runner", str(self.runner), "--build", str(self.build), "--out", str(self.out)],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                waited = 0.0
                while not (started.exists() and started.read_text().strip()) and report.poll() is None:
                    time.sleep(0.05)
                    waited += 0.05
                    self.assertLess(waited, 120, "the program never started")
                child = int(started.read_text())
                report.send_signal(number)
                _, err = report.communicate(timeout=120)
                self.assertEqual(report.returncode, status, err)
                self.assertNotIn("Traceback", err)
                self.assertIn(f"interrupted by {signal.Signals(number).name}", err)
                with self.assertRaises(ProcessLookupError):
                    os.kill(child, 0)
                self.assertEqual(sorted(p.name for p in self.out.iterdir()), PARTIAL)
                partial = self.report(schema.PARTIAL)
                self.assertEqual((partial["complete"], partial["error"]),
                                 (False, f"interrupted by {signal.Signals(number).name}"))
                self.assertEqual(len(partial["configurations"]["corobench-ms-x64"]["rounds"]), 1)

    def test_a_signal_while_the_report_is_written_leaves_no_part_of_it(self):
        def collect(*_):
            os.kill(os.getpid(), signal.SIGTERM)
            return CONTEXT

        status, _ = self.run_report(x86="values", collect=collect)
        self.assertEqual(status, 143)
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), PARTIAL)
        partial = self.report(schema.PARTIAL)
        self.assertEqual((partial["complete"], partial["error"]),
                         (False, "interrupted by SIGTERM while the report was being written"))
        self.assertEqual(signal.getsignal(signal.SIGTERM), signal.SIG_DFL)

    def test_counts_and_times_that_are_not_finite_or_out_of_range_are_refused(self):
        cases = [
            ("--seconds", "inf"), ("--seconds", "nan"), ("--seconds", "-1"), ("--target-ms", "inf"),
            ("--timeout", "inf"), ("--timeout", "nan"), ("--runs", "inf"),
            ("--passes", "nan"), ("--passes", "1001"), ("--runs", "0"),
        ]
        for option, value in cases:
            with self.subTest((option, value)), self.assertRaises(SystemExit) as caught:
                run_command("run", option, value, "--out", self.out)
            self.assertEqual(caught.exception.code, 2)
        self.assertFalse(self.out.exists())

    def test_a_full_disk_names_the_file_and_keeps_the_reason_or_says_it_could_not(self):
        cases = [
            # (what, the file, writes of it that succeed first, whether later ones do, the message's
            #  first line, where the samples are, the reason recorded, runs of the reference
            #  program kept), OUT standing for the output directory. The first program is a main
            #  program, the second the first rounds.
            ("once, after a program", "report.partial.json", 1, True,
             "cannot write OUT/report.partial.json: No space left on device",
             "the samples gathered so far are in OUT/report.partial.json", True, 1),
            ("from then on", "report.partial.json", 1, False,
             "cannot write OUT/report.partial.json: No space left on device",
             "OUT/report.partial.json holds the samples as last written, without the reason (it "
             "could not be recorded: No space left on device)", False, 0),
            ("the report itself", "report.md", 0, True,
             "cannot write OUT/report.md: No space left on device while the report was being written",
             "the samples gathered so far are in OUT/report.partial.json", True, 2 * len(X64)),
        ]
        write_text = Path.write_text
        for what, name, good, later, first, where, recorded, records in cases:
            with self.subTest(what):
                self.setUp()
                count = [0]

                def write(path, *arguments, **keywords):
                    if path.name.startswith(f".{name}."):
                        count[0] += 1
                        if count[0] > good and (count[0] == good + 1 or not later):
                            raise NO_SPACE
                    return write_text(path, *arguments, **keywords)

                with mock.patch.object(Path, "write_text", write):
                    status, log = self.run_report(runs=1, passes=2, x86="values")
                first, where = (text.replace("OUT", str(self.out)) for text in (first, where))
                self.assertEqual(status, 1)
                self.assertEqual(log.splitlines()[-2:], [f"report: {first}", f"report: no report written; {where}"])
                self.assertEqual(sorted(p.name for p in self.out.iterdir()), PARTIAL)
                kept = self.report(schema.PARTIAL)
                self.assertFalse(kept["complete"])
                self.assertEqual(kept["error"], first if recorded else None)
                self.assertEqual(sum(len(c["rounds"]) for c in kept["configurations"].values()), records)

    def test_its_files_are_readable_as_the_umask_says(self):
        # The usual umask, under which other users read what a report is for.
        with umask(0o022):
            status, log = self.run_report(x86="values")
            self.assertEqual(status, 0, log)
            for name in COMPLETE:
                self.assertEqual(stat.S_IMODE((self.out / name).stat().st_mode), 0o644, name)
            self.program("corobench-ms-x64", "rounds", "exit 3")
            status, log = self.run_report(x86="values")
            self.assertEqual(status, 1, log)
            for name in PARTIAL:
                self.assertEqual(stat.S_IMODE((self.out / name).stat().st_mode), 0o644, name)

    def test_a_checkout_whose_path_holds_a_space_runs_its_own_runner(self):
        # The tool alone, copied under a directory with a space; its runner answers --mode as the
        # real one does, so that the report says what it answered.
        checkout = self.root / "sp ace"
        copy_tool(checkout)
        (checkout / "scripts").mkdir()
        shutil.copy2(ROOT / "scripts" / "report", checkout / "scripts" / "report")
        shutil.copy2(self.runner, checkout / "scripts" / "wine-run")
        for what, runner in [("by default", []),
                             ("given, quoted as for a shell", ["--runner", shlex.quote(str(checkout / "scripts" / "wine-run"))])]:
            with self.subTest(what):
                done = subprocess.run([str(checkout / "scripts" / "report"), "run", "--runs", "1", "--passes", "1",
                                       "--seconds", "1", "--cap", "0.001", "--build", str(self.build), "--out", str(self.out), *runner],
                                      capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr)
                report = self.report()
                self.assertIn("qemu-i386", report["context"]["x86_why"])

    def entry(self, *more):
        """cli.entry in this process, as scripts/report runs it: (exit status, standard error)."""
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            status = cli.entry([], ["run", "--runs", "1", "--passes", "1", "--seconds", "1", "--x86", "values", "--cap", "0.001",
                                    "--runner", str(self.runner), "--build", str(self.build),
                                    "--out", str(self.out), *more])
        return status, err.getvalue()

    def test_a_signal_after_the_programs_either_keeps_the_report_and_says_so_or_leaves_none(self):
        def interrupt(then, when=lambda *_: True):
            def call(*arguments, **keywords):
                if when(*arguments):
                    os.kill(os.getpid(), signal.SIGINT)
                return then(*arguments, **keywords)
            return call

        from report import context, markdown, schema
        came = "report: SIGINT came once the outputs were in place: they stand, and the command finished"
        cases = [
            # (what, where the signal comes, whether the report stands)
            ("while the context is taken", mock.patch.object(context, "collect", interrupt(lambda *_: CONTEXT)), False),
            ("as the files are put in place",
             mock.patch.object(schema.os, "replace", interrupt(os.replace, lambda _, to: Path(to).name == "report.json")),
             True),
            ("as the run says what it left out",
             mock.patch.object(markdown, "left_out_line", interrupt(markdown.left_out_line)), True),
        ]
        for what, where, stands in cases:
            with self.subTest(what):
                with where:
                    status, err = self.entry()
                self.assertNotIn("Traceback", err)
                names = sorted(p.name for p in self.out.iterdir())
                if stands:
                    self.assertEqual((status, names), (0, COMPLETE), err)
                    self.assertEqual(err.splitlines()[-1], came)
                    self.assertIn(f"report: {self.out / 'report.md'}", err)
                else:
                    self.assertEqual((status, names), (130, PARTIAL), err)
                    self.assertEqual(err.splitlines()[-2:], [
                        "report: interrupted by SIGINT while the report was being written",
                        f"report: no report written; the samples gathered so far are in {self.out / 'report.partial.json'}"])
                self.assertEqual(signal.getsignal(signal.SIGINT), signal.default_int_handler)

    def test_sigint_right_after_the_last_program_ends_as_the_outputs_are(self):
        # Timed as a user would: the signal as soon as the run says its programs are done. Where
        # it lands, the exit status and the message say what is on the disk.
        report = subprocess.Popen(
            [str(SCRIPT), "run", "--runs", "1", "--passes", "1", "--seconds", "1", "--x86", "values", "--cap", "0.001",
             "--runner", str(self.runner), "--build", str(self.build), "--out", str(self.out)],
            stderr=subprocess.PIPE, text=True)
        lines = []
        for line in report.stderr:
            lines.append(line)
            if line.startswith("all "):
                report.send_signal(signal.SIGINT)
                break
        lines += report.stderr.readlines()
        report.wait(timeout=120)
        err = "".join(lines)
        self.assertNotIn("Traceback", err)
        names = sorted(p.name for p in self.out.iterdir())
        if report.returncode == 0:
            self.assertEqual(names, COMPLETE)
            self.assertIn("SIGINT came once the outputs were in place", lines[-1])
        else:
            self.assertEqual((report.returncode, names), (130, PARTIAL), err)
            self.assertIn("no report written", lines[-1])

    def test_sigint_while_the_tool_starts_is_one_line(self):
        for delay in (0.0, 0.05, 0.15, 0.3):
            with self.subTest(delay):
                report = subprocess.Popen(
                    [str(SCRIPT), "run", "--runs", "1", "--passes", "1", "--seconds", "1", "--x86", "values",
                     "--runner", str(self.runner), "--build", str(self.build), "--out", str(self.out)],
                    stderr=subprocess.PIPE, text=True)
                time.sleep(delay)
                report.send_signal(signal.SIGINT)
                _, err = report.communicate(timeout=120)
                if report.returncode == -signal.SIGINT:
                    # Before the interpreter started: ended as any program is, without a word.
                    self.assertEqual(err, "")
                    continue
                self.assertEqual(report.returncode, 130, err)
                self.assertNotIn("Traceback", err)
                if self.out.exists():
                    # A fast machine is past its start by then: the run's own account.
                    self.assertIn("report: interrupted by SIGINT", err)
                    self.assertTrue(err.splitlines()[-1].startswith("report: "), err)
                else:
                    self.assertEqual(err, "report: interrupted by SIGINT; nothing written\n")

    def test_the_settings_are_checked_alone(self):
        cases = [
            # (options, exit status, what the one line says)
            (["--neighbour=nonsense"], 2, "argument --neighbour: expected NAME=VALUE"),
            (["--neighbour=busy=2"], 2, "busy: must be from 0 to 1, not '2'"),
            (["--runs", "3", "--passes", "2"], 2, "--runs 3 is more than --passes 2"),
            (["--neighbour=busy=0.8,stretch=1-20", "--passes", "3"], 0, None),
        ]
        for options, status, words in cases:
            with self.subTest(options):
                done = subprocess.run([str(SCRIPT), "run", "--check", "--out", str(self.out), *options],
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, status, done.stderr)
                if words:
                    self.assertIn(words, done.stderr.splitlines()[-1])
                else:
                    self.assertEqual(done.stderr, "")
                self.assertFalse(self.out.exists())

    def test_the_command_exits_non_zero_with_the_message(self):
        self.program("corobench-ms-x64", "corobench", "echo 'lambda: x=1'; echo")
        done = subprocess.run([str(SCRIPT), "run", "--runs", "1", "--passes", "1", "--seconds", "1", "--x86", "values",
                               "--runner", str(self.runner), "--build", str(self.build), "--out", str(self.out)],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 1)
        self.assertIn("corobench-ms-x64 corobench", done.stderr)
        self.assertIn(f"line 1: expected the row {ROW_LABELS['lambda']!r} padded to 17 columns: 'lambda: x=1'",
                      done.stderr)
        self.assertTrue((self.out / "report.partial.json").exists())


def copy_tool(tree):
    """The report tool into a tree of its own, with what it reads of the checkout: the
    configurations' tables, and nothing of the programs' sources."""
    shutil.copytree(ROOT / "report", tree / "report", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(ROOT / "config", tree / "config", ignore=shutil.ignore_patterns("__pycache__"))
    for part in (ROOT / "cmake" / "configuration.cmake",):
        place = tree / Path(part).relative_to(ROOT)
        place.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(part, place)


class MakeReport(unittest.TestCase):
    def test_settings_are_refused_before_anything_is_installed_set_up_or_built(self):
        # The Makefile and the tool in a directory of their own, whose install, set-up and cmake
        # only say that they ran (and the first build fails, so that nothing goes further).
        with tempfile.TemporaryDirectory() as directory:
            tree = Path(directory)
            shutil.copy2(ROOT / "Makefile", tree)
            copy_tool(tree)
            (tree / "scripts").mkdir()
            (tree / "bin").mkdir()
            shutil.copy2(ROOT / "scripts" / "report", tree / "scripts")
            ran = tree / "ran"
            for stub, status in (("scripts/install-deps.sh", 0), ("scripts/setup-wine.sh", 0), ("bin/cmake", 1)):
                (tree / stub).write_text(f'#!/bin/sh\necho "{Path(stub).name} $*" >> {ran}\nexit {status}\n')
                (tree / stub).chmod(0o755)
            environment = dict(os.environ, PATH=f"{tree / 'bin'}:{os.environ['PATH']}")
            cases = [
                # (settings, what the refusal says, or None where they are taken)
                (["NEIGHBOUR=nonsense"], "argument --neighbour: expected NAME=VALUE"),
                (["NEIGHBOUR=work=gold"], "work: one of mixed, arithmetic, memory, not 'gold'"),
                (["RUNS=3", "PASSES=2"], "--runs 3 is more than --passes 2"),
                (["ROUND_SECONDS=inf"], "argument --seconds: must be a finite number"),
                (["NEIGHBOUR=busy=0.8", "PASSES=3"], None),
            ]
            for settings, words in cases:
                with self.subTest(settings):
                    ran.unlink(missing_ok=True)
                    done = subprocess.run(["make", "-s", "-C", str(tree), "report", *settings], capture_output=True,
                                          text=True, timeout=120, env=environment)
                    self.assertNotEqual(done.returncode, 0)
                    if words:
                        self.assertIn(words, done.stderr)
                        self.assertFalse(ran.exists(), ran.read_text() if ran.exists() else "")
                    else:
                        self.assertEqual(ran.read_text().splitlines()[:3],
                                         ["install-deps.sh report", "setup-wine.sh ",
                                          f"cmake --preset {configurations.names()[0]}"])


class ReferenceLimits(Fakes):
    # The reference program's own limits, as its manifest says them: what it would refuse an
    # hour into a report is refused before anything runs, as a wrong command line.
    def test_the_settings_are_held_to_the_limits_the_manifest_gives(self):
        limits = manifest()["limits"]
        cases = [
            # (settings, refused with, where any)
            ({"target_ms": limits["milliseconds"]}, None),
            ({"target_ms": limits["milliseconds"] + 1}, f"--target-ms {limits['milliseconds'] + 1:g} is more than"),
            ({"seconds": 2 * limits["seconds"], "passes": 2}, None),
            ({"seconds": 2 * limits["seconds"] + 1, "passes": 2}, "over 2 passes is more than"),
        ]
        for settings, refused in cases:
            with self.subTest(settings):
                shutil.rmtree(self.out, ignore_errors=True)
                for name in X64:  # the rounds are not run: a refusal comes first, else the run fails here
                    self.program(name, "rounds", "exit 7")
                log = io.StringIO()
                status = run(Settings(build=self.build, out=self.out, runner=(str(self.runner),),
                                      root=self.build, x86="values", **dict({"target_ms": 2}, **settings)),
                             log=log, collect=lambda *_: CONTEXT)
                if refused:
                    self.assertEqual(status, 2, log.getvalue())
                    self.assertIn(refused, log.getvalue())
                    self.assertFalse(self.out.exists())
                else:
                    self.assertIn("exited with status 7", log.getvalue())

    def test_every_placement_is_one_the_reference_program_takes(self):
        cases = [
            # (the manifest's limits changed, words of the refusal, or None where taken)
            ({}, None),
            ({"stack_multiple": 64}, "placement 1 (stack 1056, input 2064) is not one"),
            ({"stack_offset": 3100}, "placement 3 (stack 3120"),
            ({"data_offset": 1024}, "placement 1 (stack 1056, input 2064) is not one"),
        ]
        for change, refused in cases:
            with self.subTest(change):
                self.setUp()
                told = manifest(X64[1])
                told["limits"].update(change)
                self.program(X64[1], "rounds", f"cat {shlex.quote(str(FIXTURES / OUTPUTS['rounds']))}",
                             json.dumps(told) + "\n\n")
                status, log = self.run_report(x86="values")
                self.assertEqual(status, 2 if refused else 0, log)
                if refused:
                    self.assertIn(f"{refused}", log)
                    self.assertIn(X64[1], log)

    def test_a_manifest_that_cannot_be_used_stops_the_run_naming_it(self):
        wrong = manifest(X64[0])
        wrong["rows"][0]["label"] = "a label wider than seventeen"
        cases = [
            # (what the program says, words of the message)
            ("usage: corobench_reference rounds|lines\n\n", ["unreadable manifest"]),
            (json.dumps(manifest(X64[0])), ["unreadable manifest", "truncated output"]),
            (json.dumps(wrong) + "\n\n", ["manifest.rows[0].label", "wider than the label width"]),
            (manifest_output(X64[1]), [f"the manifest of '{X64[1]}'"]),
        ]
        for told, words in cases:
            with self.subTest(words[0]):
                self.program(X64[0], "rounds", "exit 7", told)
                status, log = self.run_report(x86="values")
                self.assertEqual(status, 1, log)
                for word in words + [f"{X64[0]} manifest"]:
                    self.assertIn(word, log)
                self.assertFalse(self.out.exists())


# The configurations of the recorded run (report-run.log), whose plan the estimator and the plan
# are tested on, whatever config/ holds today.
RECORDED_X64 = ("corobench-gnu-x64", "corobench-ms-x64")
RECORDED_X86 = ("corobench-gnu-x86", "corobench-ms-x86", "corobench-ms2010-x86")


class Estimate(unittest.TestCase):
    def test_a_recorded_run_replayed_through_the_estimator(self):
        # A default run recorded at commit 845e1a1 on a 2-core VM while two other builds ran,
        # its 32-bit programs under qemu-i386 (COROBENCH_WINE_MODE=emulated), its standard error
        # stamped with the seconds since the start: each program's start, and the end.
        lines = (FIXTURES / "report-run.log").read_text().splitlines()
        starts = [(float(line.split()[0]), line.split("] ", 1)[1].split(";")[0])
                  for line in lines if line.split()[1].startswith("[")]
        total = float(next(line.split()[0] for line in lines if "programs done in" in line))
        jobs = plan(Path("b"), 2, 10, 48, 2, RECORDED_X64, RECORDED_X86)
        self.assertEqual([what for _, what in starts],
                         [f"{f'pass {j.run}/10' if j.step != 'check' else 'check (values only)'}: "
                          f"{j.configuration} {j.program}" for j in jobs])
        durations, checked = {}, 0
        for k, (job, (start, _)) in enumerate(zip(jobs, starts)):
            left, unknown = estimate(jobs[k:], durations)
            actual = total - start
            if start >= 0.2 * total:
                # The goal is 25 % or 30 s; this run is short enough that 30 s would pass
                # anything, so the 25 % alone.
                with self.subTest(job=str(job)):
                    self.assertEqual(unknown, set())
                    self.assertLessEqual(abs(left - actual), 0.25 * actual)
                checked += 1
            end = starts[k + 1][0] if k + 1 < len(starts) else total
            durations.setdefault((job.configuration, job.program, job.step), []).append(end - start)
        self.assertGreater(checked, 20)

    def test_a_program_not_run_yet_is_as_long_as_those_of_its_step(self):
        jobs = plan(Path("b"), 1, 2, 48, 2, RECORDED_X64, RECORDED_X86)
        main, rounds, checks = ([j for j in jobs if j.step == step] for step in ("main", "rounds", "check"))
        gnu, ms = RECORDED_X64
        cases = [
            # (what, measured so far, seconds left of every job, steps not yet timed)
            ("nothing yet", {}, 0.0, {"main", "rounds", "check"}),
            ("one of each", {(gnu, "corobench", "main"): [3.0], (gnu, "rounds", "rounds"): [6.0],
                             (RECORDED_X86[0], "corobench", "check"): [90.0]},
             2 * 3.0 + 4 * 6.0 + 3 * 90.0, set()),
            ("its own before its step's", {(gnu, "corobench", "main"): [3.0], (ms, "corobench", "main"): [11.0],
                                           (gnu, "rounds", "rounds"): [5.0, 7.0]},
             3.0 + 11.0 + 4 * 6.0, {"check"}),
        ]
        for what, measured, seconds, unknown in cases:
            with self.subTest(what):
                self.assertEqual(estimate(jobs, measured), (seconds, unknown))
        self.assertEqual((len(main), len(rounds), len(checks)), (2, 4, 3))


class Plan(unittest.TestCase):
    def test_the_rounds_time_is_shared_among_the_passes_and_the_main_programs_run_in_the_first(self):
        jobs = plan(Path("b"), 2, 8, 48, 2, RECORDED_X64, RECORDED_X86)
        self.assertEqual({tuple(j.arguments[:3]) for j in jobs if j.program == "rounds"}, {("rounds", "6", "2")})
        self.assertEqual([j.run for j in jobs if j.program == "corobench" and j.configuration in RECORDED_X64],
                         [1, 1, 2, 2])
        self.assertEqual(len(jobs), 8 * 2 + 2 * 2 + 3)

    def test_each_run_steps_to_the_next_placement_and_after_the_last_to_the_first(self):
        jobs = [j for j in plan(Path("b"), 1, 10, 48, 2, X64, ()) if j.program == "rounds" and j.configuration == X64[0]]
        self.assertEqual([j.cell for j in jobs], [0, 1, 2, 3, 4, 5, 6, 7, 0, 1])
        for job in jobs:
            with self.subTest(job.run):
                placement = PLACEMENTS[job.cell]
                self.assertEqual(job.path, program_path(Path("b"), X64[0], "rounds", placement["pad"]))
                self.assertEqual(job.arguments[3:], [f"stack={placement['stack']}", f"data={placement['data']}"])
        self.assertEqual(job.path.name, "corobench_reference-16.exe")
        every = [j for j in plan(Path("b"), 1, 2, 48, 2, X64, (), every_line=True) if j.program == "rounds"]
        self.assertEqual({j.arguments[-1] for j in every}, {"lines=all"})

    def test_the_placements_cover_each_offset_in_a_line_and_each_quarter_of_a_page_alike(self):
        for what in ("pad", "stack", "data"):
            with self.subTest(what):
                lines = sorted(p[what] % 64 for p in PLACEMENTS)
                self.assertEqual(lines, [0, 0, 16, 16, 32, 32, 48, 48])
                if what != "pad":
                    self.assertEqual(sorted(p[what] // 1024 for p in PLACEMENTS), [0, 0, 1, 1, 2, 2, 3, 3])
        self.assertEqual(len({tuple(p.values()) for p in PLACEMENTS}), len(PLACEMENTS))

    def test_the_reference_program_is_given_digits_alone(self):
        # It takes digits with at most one point: never an exponent, however small the share.
        for seconds, passes, target_ms, each, milliseconds in [
                (48, 8, 2, "6", "2"), (0.0001, 10, 0.00001, "0.00001", "0.00001"), (1, 3, 1.5, "0.3333333333333333", "1.5")]:
            with self.subTest((seconds, passes, target_ms)):
                jobs = plan(Path("b"), 1, passes, seconds, target_ms, X64, ())
                self.assertEqual({tuple(j.arguments[:3]) for j in jobs if j.program == "rounds"},
                                 {("rounds", each, milliseconds)})


class CodeHashes(unittest.TestCase):
    def test_the_hashes_beside_the_program_or_none_where_they_cannot_be_read(self):
        with tempfile.TemporaryDirectory() as directory:
            program = Path(directory) / "corobench_reference-16.exe"
            cases = [
                ("written by the build", {"format": "corobench-code", "hashes": {"lambda": "ab"}}, {"lambda": "ab"}),
                ("another format", {"format": "other", "hashes": {"lambda": "ab"}}, None),
                ("hashes that are not text", {"format": "corobench-code", "hashes": {"lambda": 3}}, None),
                ("not JSON", "{", None),
            ]
            self.assertIsNone(code_hashes(program))
            for what, written, expected in cases:
                with self.subTest(what):
                    (Path(directory) / CODE).write_text(written if isinstance(written, str) else json.dumps(written))
                    self.assertEqual(code_hashes(program), expected)


if __name__ == "__main__":
    unittest.main()
