# python3 -m report, from the project's directory: the same as scripts/report.
import sys

from report import signals

signals.hold()

from report.cli import entry  # noqa: E402

sys.exit(entry(["-m", "report", *sys.argv[1:]]))
