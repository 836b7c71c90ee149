"""scripts/report-research (or python3 -m report.research): the commands that study the report
rather than make one. How often compare errs on reports of one tree, how the candidate
estimators of a run's value fare, and the conversion of an older report into today's format."""

import argparse
import sys
from pathlib import Path

from report import signals
from report.cli import EXIT_STATUSES, _positive, entry


def _rates(args):
    from report import rates, schema
    reports = [schema.load(path) for path in args.reports]
    try:
        found = rates.measure(reports, args.splits, args.seed, args.shift, progress=sys.stderr)
    except ValueError as e:
        raise schema.ReportError(str(e)) from None
    print(f"scripts/report-research rates --splits {args.splits} --seed {args.seed} --shift {args.shift:g} "
          + " ".join(map(str, args.reports)))
    sys.stdout.write(rates.render(found, args.shift))
    return 0


def _estimators(args):
    from report import estimators, schema
    reports = [schema.load(path) for path in args.reports]
    sys.stdout.write(estimators.render(list(map(str, args.reports)), reports))
    return 0


def _convert(args):
    from report import convert
    convert.convert(args.old, args.out)
    print(f"report: {args.out} holds {args.old} as a version 5 report", file=sys.stderr)
    return 0


def parse(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/report-research", description=__doc__, epilog=EXIT_STATUSES)
    commands = parser.add_subparsers(dest="command", required=True)

    rates = commands.add_parser(
        "rates", help="compare's false alarms and power, measured on the runs of reports of one "
                      "tree dealt at random into halves")
    rates.add_argument("reports", type=Path, nargs="+",
                       help="reports of one tree (report.json, or its directory): the rates mean "
                            "nothing across a change")
    rates.add_argument("--splits", type=_positive(int), default=200, help="random splits (%(default)g)")
    rates.add_argument("--seed", type=int, default=1, help="of the random splits (%(default)g)")
    rates.add_argument("--shift", type=_positive(float), default=1.10,
                       help="factor by which one row of one half is made slower (%(default)g)")
    rates.set_defaults(func=_rates)

    estimators = commands.add_parser(
        "estimators", help="each candidate estimator of a run's value on reports of one tree, "
                           "quiet and busy: how far apart their figures fall")
    estimators.add_argument("reports", type=Path, nargs="+",
                            help="reports of one tree, quiet and busy (report.json, or its directory)")
    estimators.set_defaults(func=_estimators)

    convert = commands.add_parser(
        "convert", help="turn a report.json of version 2, 3 or 4 into a version 5 report, once",
        description="Writes OUTDIR/report.json and OUTDIR/rounds.json.gz from a single report.json "
                    "of version 2, 3 or 4: its runs as they are, with each configuration's manifest "
                    "made from what the file holds and the rows of its time, and its figures made "
                    "from them. report.md and report.svg are left as they are (render makes them).")
    convert.add_argument("old", type=Path, metavar="OLD.json", help="the report.json of version 2, 3 or 4")
    convert.add_argument("out", type=Path, metavar="OUTDIR", help="the directory to write the version 5 report into")
    convert.set_defaults(func=_convert)
    return parser.parse_args(argv)


if __name__ == "__main__":
    signals.hold()
    sys.exit(entry(["-m", "report.research", *sys.argv[1:]], parse=parse))
