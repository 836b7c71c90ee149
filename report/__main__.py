# python3 -m report, from the project's directory: the same as scripts/report.
import sys

from report import needs

needs.check(["-m", "report", *sys.argv[1:]])

from report.cli import main  # noqa: E402

sys.exit(main())
