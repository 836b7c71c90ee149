"""scripts/report (or python3 -m report): run the benchmark into a report, redraw one, compare
two, or measure how often compare errs on reports of one tree."""

import argparse
import json
import math
import re
import shlex
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# The reference program's limits are read from its header, and the most runs a report holds from
# its schema, each where it is defined: a copy here would part from them unseen, and a run would
# then fail an hour in, or write a report that cannot be read back.
ROUNDS_HEADER = ROOT / "reference" / "rounds.h"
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


def header_constant(header, name):
    """The number `constexpr <type> NAME = <number>;` gives in the C++ header. Strictly that form,
    and once: a constant renamed, moved or written as an expression is refused by its name rather
    than read wrong."""
    try:
        text = header.read_text(encoding="utf-8")
    except OSError as e:
        raise ValueError(f"cannot read {name} from {header}: {e.strerror}") from None
    found = re.findall(rf"^constexpr +[\w:]+ +{re.escape(name)} *= *(\d+(?:\.\d+)?) *;", text, re.MULTILINE)
    if len(found) != 1:
        raise ValueError(f"{header}: {name} is not defined once as `constexpr <type> {name} = <number>;`")
    return float(found[0])


def _most_runs():
    return json.loads(SCHEMA.read_text(encoding="utf-8"))["definitions"]["count"]["maximum"]


def _within_the_reference(parser, args):
    """Refuses, before anything runs, what the reference program would refuse of `run`'s
    options."""
    try:
        most_seconds = header_constant(ROUNDS_HEADER, "kMaxRoundSeconds")
        most_milliseconds = header_constant(ROUNDS_HEADER, "kMaxRoundMilliseconds")
    except ValueError as e:
        parser.exit(1, f"report: {e}\n")
    if args.target_ms > most_milliseconds:
        parser.error(f"--target-ms {args.target_ms:g} is more than the reference program's "
                     f"{most_milliseconds:g} ms")
    if args.seconds / args.passes > most_seconds:
        parser.error(f"--seconds {args.seconds:g} over {args.passes} passes is more than "
                     f"{most_seconds:g} s a run")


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
    runner_command = [str(RUNNER)] if args.runner is None else shlex.split(args.runner)
    return runner.run(args.build, args.out, args.runs, args.passes, args.seconds, args.target_ms,
                      args.timeout, runner_command, ROOT, x86=args.x86, log=sys.stderr,
                      neighbour=args.neighbour, goal=args.goal / 100, cap=args.cap,
                      every_line=args.lines == "all")


def _render(args):
    from report import chart, markdown, schema, summary
    report = schema.load(args.json, allow_partial=False)
    args.out.mkdir(parents=True, exist_ok=True)
    figures = summary.summarize(report)
    text = markdown.render(report, figures)
    # Both or neither, as a run writes its three: never a new report.md beside an older .svg.
    schema.write_together(args.out, {"report.md": lambda path: path.write_text(text, encoding="utf-8"),
                                     "report.svg": lambda path: chart.render(report, figures, path)})
    print(f"report: {args.out / 'report.md'}, {args.out / 'report.svg'}", file=sys.stderr)
    return 0


def _compare(args):
    from report import compare, schema
    old = schema.load(args.old, allow_partial=args.partial)
    new = schema.load(args.new, allow_partial=args.partial)
    found = compare.compare(old, new)
    sys.stdout.write(compare.render(found, args.old, args.new))
    return MISSING if compare.missing(found) else 0


def _rates(args):
    from report import rates, schema
    reports = [schema.load(path) for path in args.reports]
    try:
        found = rates.measure(reports, args.splits, args.seed, args.shift, progress=sys.stderr)
    except ValueError as e:
        raise schema.ReportError(str(e)) from None
    print(f"scripts/report rates --splits {args.splits} --seed {args.seed} --shift {args.shift:g} "
          + " ".join(map(str, args.reports)))
    sys.stdout.write(rates.render(found, args.shift))
    return 0


def _estimators(args):
    from report import estimators, schema
    reports = [schema.load(path) for path in args.reports]
    sys.stdout.write(estimators.render(list(map(str, args.reports)), reports))
    return 0


EXIT_STATUSES = (f"exit status: 0 done; 1 an input, a program or a write failed (one line on standard "
                 f"error); 2 a wrong command line; {MISSING} compare found a configuration, row or "
                 "line in one report and not in the other, or without values in one (named in its "
                 "last line); 128 plus the signal's number where SIGINT, SIGTERM or SIGHUP ended it")


def parse(argv=None):
    """The command line, checked as far as it can be without running anything."""
    parser = argparse.ArgumentParser(prog="scripts/report", description=__doc__, epilog=EXIT_STATUSES)
    commands = parser.add_subparsers(dest="command", required=True)
    most_runs = _most_runs()

    run = commands.add_parser("run", help="run the built programs and write report.json, .md, .svg")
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

    render = commands.add_parser("render", help="redraw report.md and report.svg from a report.json")
    render.add_argument("json", type=Path)
    render.add_argument("--out", type=Path, default=ROOT / "build" / "render",
                        help="directory to write to (build/render)")
    render.set_defaults(func=_render)

    compare = commands.add_parser(
        "compare", help="compare two report.json files",
        description="Compares two report.json files: every row's ratio to its floor and every "
                    "line's core cycles, decided on the runs' values, and the main program's "
                    "values. The last line says what was found.",
        epilog=f"exit status: 0 every figure of each report compared (changed or not, as the last "
               f"line says); {MISSING} a configuration, row or line in one report and not in the "
               "other, or without values in one: the last line begins MISSING and names it; 1 a "
               "report could not be read; 2 a wrong command line")
    compare.add_argument("old", type=Path)
    compare.add_argument("new", type=Path)
    compare.add_argument("--partial", action="store_true",
                         help="accept reports from runs that did not finish")
    compare.set_defaults(func=_compare)

    rates = commands.add_parser(
        "rates", help="compare's false alarms and power, measured on the runs of reports of one "
                      "tree dealt at random into halves")
    rates.add_argument("reports", type=Path, nargs="+",
                       help="report.json files of one tree: the rates mean nothing across a change")
    rates.add_argument("--splits", type=_positive(int), default=200, help="random splits (%(default)g)")
    rates.add_argument("--seed", type=int, default=1, help="of the random splits (%(default)g)")
    rates.add_argument("--shift", type=_positive(float), default=1.10,
                       help="factor by which one row of one half is made slower (%(default)g)")
    rates.set_defaults(func=_rates)

    estimators = commands.add_parser(
        "estimators", help="each candidate estimator of a run's value on reports of one tree, "
                           "quiet and busy: how far apart their figures fall")
    estimators.add_argument("reports", type=Path, nargs="+",
                            help="report.json files of one tree, quiet and busy")
    estimators.set_defaults(func=_estimators)

    args = parser.parse_args(argv)
    if args.command == "run" and args.runs > args.passes:
        parser.error(f"--runs {args.runs} is more than --passes {args.passes}: the main program "
                     "runs in the first passes")
    if args.command == "run":
        _within_the_reference(parser, args)
    return args


def main(argv=None, args=None):
    args = args or parse(argv)
    if getattr(args, "check", False):
        return 0
    from report.schema import ReportError
    try:
        return args.func(args)
    except (ReportError, OSError) as e:
        print(f"report: {e}", file=sys.stderr)
        return 1


def entry(again, argv=None):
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
