"""scripts/report: run the benchmark into a report, redraw one, or compare two."""

import argparse
import shlex
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def _run(args):
    from report import runner
    return runner.run(args.build, args.out, args.runs, args.timeout, shlex.split(args.runner), ROOT)


def _render(args):
    from report import chart, compare, markdown, summary
    try:
        report = compare.load(args.json)
    except ValueError as e:
        print(f"report: {e}", file=sys.stderr)
        return 1
    if not report.get("complete"):
        print(f"report: {args.json} is from a run that did not finish", file=sys.stderr)
        return 1
    out = args.out or args.json.parent
    out.mkdir(parents=True, exist_ok=True)
    figures = summary.summarize(report)
    (out / "report.md").write_text(markdown.render(report, figures), encoding="utf-8")
    chart.render(report, figures, out / "report.svg")
    return 0


def _compare(args):
    from report import compare
    try:
        old, new = compare.load(args.old), compare.load(args.new)
    except ValueError as e:
        print(f"report: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(compare.render(*compare.compare(old, new), args.old, args.new))
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/report", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)

    run = commands.add_parser("run", help="run the built programs and write report.json, .md, .svg")
    run.add_argument("--runs", type=_positive, default=7, help="runs of each x86-64 program (7)")
    run.add_argument("--out", type=Path, default=ROOT / "build" / "report",
                     help="directory for the report (build/report)")
    run.add_argument("--timeout", type=float, default=900, help="seconds allowed each program (900)")
    run.add_argument("--runner", default=str(ROOT / "scripts" / "wine-run"),
                     help="command that runs one program, given its path (scripts/wine-run)")
    run.add_argument("--build", type=Path, default=ROOT / "build",
                     help="directory holding build/<configuration>/ (build)")
    run.set_defaults(func=_run)

    render = commands.add_parser("render", help="redraw report.md and report.svg from a report.json")
    render.add_argument("json", type=Path)
    render.add_argument("--out", type=Path, help="directory to write to (the JSON's own)")
    render.set_defaults(func=_render)

    compare = commands.add_parser("compare", help="compare two report.json files")
    compare.add_argument("old", type=Path)
    compare.add_argument("new", type=Path)
    compare.set_defaults(func=_compare)

    args = parser.parse_args(argv)
    return args.func(args)
