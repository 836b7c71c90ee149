"""scripts/report (or python3 -m report): run the benchmark into a report, redraw one, or compare
two. The research and maintenance commands are scripts/report-research's."""

import argparse
import json
import math
import shlex
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# The most runs a report holds is read from its schema, where it is defined: a copy here would
# part from it unseen, and a run would write a report that cannot be read back. What the
# reference program refuses, a run asks the program itself (its manifest) before it runs.
SCHEMA = Path(__file__).with_name("report.schema.json")
RUNNER = ROOT / "scripts" / "wine-run"
# compare's exit status where a configuration, row or line is in one report and not the other, or
# has no values in one: what was not compared is never "no change".
MISSING = 3


def _positive(kind, most=None):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        if not math.isfinite(value) or not value > 0:
            raise argparse.ArgumentTypeError(f"must be a finite number more than 0, not {text!r}")
        if most is not None and value > most:
            raise argparse.ArgumentTypeError(f"must be at most {most}, not {text!r}")
        return value
    return parse


def _most_runs():
    return json.loads(SCHEMA.read_text(encoding="utf-8"))["definitions"]["count"]["maximum"]


def _neighbour(text):
    from report import neighbour
    try:
        return neighbour.settings(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def _run(args):
    from report import runner
    if args.neighbour == "":  # --neighbour alone: argparse leaves its constant unconverted
        args.neighbour = _neighbour("")
    # The default is a path, whole whatever it holds (a checkout under "/tmp/sp ace"); a command
    # given is split as a shell would.
    runner_command = (str(RUNNER),) if args.runner is None else tuple(shlex.split(args.runner))
    return runner.run(runner.Settings(
        build=args.build, out=args.out, runner=runner_command, root=ROOT, runs=args.runs,
        passes=args.passes, seconds=args.seconds, target_ms=args.target_ms, timeout=args.timeout,
        x86=args.x86, neighbour=args.neighbour, goal=args.goal / 100, cap=args.cap,
        every_line=args.lines == "all"), log=sys.stderr)


def _render(args):
    from report import figures, schema, summary
    report = schema.load(args.json, allow_partial=False)
    args.out.mkdir(parents=True, exist_ok=True)
    # All or none, as a run writes them: never a new report.md beside an older .svg, nor
    # figures beside other rounds.
    schema.write_together(args.out, figures.outputs(report, summary.summarize(report)))
    print(f"report: {args.out / 'report.md'}, {args.out / 'report.svg'}, {args.out / schema.REPORT}, "
          f"{args.out / schema.ROUNDS}", file=sys.stderr)
    return 0


def _compare(args):
    from report import compare, schema
    old = schema.load(args.old, allow_partial=args.partial)
    new = schema.load(args.new, allow_partial=args.partial)
    found = compare.compare(old, new)
    sys.stdout.write(compare.render(found, args.old, args.new))
    return MISSING if compare.missing(found) else 0


EXIT_STATUSES = (f"exit status: 0 done; 1 an input, a program or a write failed (one line on standard "
                 f"error); 2 a wrong command line; {MISSING} compare found a configuration, row or "
                 "line in one report and not in the other, or without values in one (named in its "
                 "last line); 128 plus the signal's number where SIGINT, SIGTERM or SIGHUP ended it")


def parse(argv=None):
    """The command line, checked as far as it can be without running anything."""
    parser = argparse.ArgumentParser(prog="scripts/report", description=__doc__, epilog=EXIT_STATUSES)
    commands = parser.add_subparsers(dest="command", required=True)
    most_runs = _most_runs()

    run = commands.add_parser("run", help="run the built programs and write report.json, rounds.json.gz, "
                                           "report.md and report.svg")
    run.add_argument("--runs", type=_positive(int, most_runs), default=2,
                     help="runs of each timed configuration's main program (%(default)g)")
    run.add_argument("--passes", type=_positive(int, most_runs), default=8,
                     help="runs of each timed configuration's reference program, each a process "
                          "of its own at the next of the report's placements, over which the "
                          "figures' intervals are taken (%(default)g)")
    run.add_argument("--seconds", type=_positive(float), default=48,
                     help="seconds of rounds per configuration, shared among the passes (%(default)g)")
    run.add_argument("--target-ms", type=_positive(float), default=2,
                     help="milliseconds of one execution of a series' longest part (%(default)g)")
    run.add_argument("--lines", choices=("headline", "all"), default="headline",
                     help="what the reference programs time: the rows, their floors, the control "
                          "and what a user would take instead (headline), or every line of their "
                          "catalogue, the investigations too (all)")
    run.add_argument("--x86", choices=("auto", "timed", "values"), default="auto",
                     help="time the 32-bit programs, or take their values only; auto: time them "
                          "where the kernel runs them itself (auto)")
    run.add_argument("--out", type=Path, default=ROOT / "build" / "report",
                     help="directory for the report (build/report)")
    run.add_argument("--timeout", type=_positive(float), default=900,
                     help="seconds allowed each program (%(default)g)")
    run.add_argument("--goal", type=_positive(float, 100), default=2,
                     help="per cent either side: rounds go on past the planned passes while the "
                          "interval of a row's ratio or core cycles, or of the control, is wider (%(default)g)")
    run.add_argument("--cap", type=_positive(float), default=540,
                     help="seconds from the first program to the last, beyond which no more "
                          "rounds are taken (%(default)g: with the build's checks, a report in 10 minutes)")
    run.add_argument("--neighbour", type=_neighbour, nargs="?", const="", default=None,
                     metavar="SETTINGS",
                     help="run scripts/neighbour all the while, a core busy and idle in random "
                          "stretches; SETTINGS as busy=0.5,stretch=5-200,work=mixed,memory=64,seed=1 "
                          "(any of them, the rest as by default)")
    run.add_argument("--runner", default=None,
                     help="command that runs one program, given its path, split as a shell would "
                          "(scripts/wine-run)")
    run.add_argument("--build", type=Path, default=ROOT / "build",
                     help="directory holding build/<configuration>/ (build)")
    run.add_argument("--check", action="store_true",
                     help="check these options and the neighbour's settings, and run nothing "
                          "(make report does, before it sets up anything)")
    run.set_defaults(func=_run)

    render = commands.add_parser("render", help="make a report's figures, report.md and report.svg again "
                                                "from its rounds, and write them with its rounds")
    render.add_argument("json", type=Path, help="report.json, or the directory holding it")
    render.add_argument("--out", type=Path, default=ROOT / "build" / "render",
                        help="directory to write to (build/render)")
    render.set_defaults(func=_render)

    compare = commands.add_parser(
        "compare", help="compare two reports",
        description="Compares two reports (each its report.json, or the directory holding it): "
                    "every row's ratio to its floor and every line's core cycles, decided on the "
                    "runs' values in their rounds, and the main program's values. The last line "
                    "says what was found.",
        epilog=f"exit status: 0 every figure of each report compared (changed or not, as the last "
               f"line says); {MISSING} a configuration, row or line in one report and not in the "
               "other, or without values in one: the last line begins MISSING and names it; 1 a "
               "report could not be read; 2 a wrong command line")
    compare.add_argument("old", type=Path)
    compare.add_argument("new", type=Path)
    compare.add_argument("--partial", action="store_true",
                         help="accept reports from runs that did not finish")
    compare.set_defaults(func=_compare)

    args = parser.parse_args(argv)
    if args.command == "run" and args.runs > args.passes:
        parser.error(f"--runs {args.runs} is more than --passes {args.passes}: the main program "
                     "runs in the first passes")
    return args


def main(argv=None, args=None, parse=parse):
    args = args or parse(argv)
    if getattr(args, "check", False):
        return 0
    from report.schema import ReportError
    try:
        return args.func(args)
    except (ReportError, OSError) as e:
        print(f"report: {e}", file=sys.stderr)
        return 1


def entry(again, argv=None, parse=parse):
    """scripts/report and python3 -m report, `again` the arguments that start this same command
    (for report.needs). Their first line held the signals off; from here a signal ends the
    command in one line, and one that comes once its outputs are in place is said, the command
    finishing all the same."""
    from report import needs, signals

    args = parse(argv)
    if not getattr(args, "check", False):
        # Still held off, so that they wait through the start under Debian's Python, if it takes one.
        needs.check(again)
    try:
        with signals.interruptible() as state:
            status = main(args=args)
    except signals.Interrupted as e:
        print(f"report: {e}; nothing written", file=sys.stderr)
        return 128 + e.signum
    if state.settled and state.arrived:
        print(f"report: {state.names()} came once the outputs were in place: they stand, and the "
              "command finished", file=sys.stderr)
    return status
