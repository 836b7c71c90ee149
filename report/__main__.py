# python3 -m report, from the project's directory: the same as scripts/report.
import os
import sys

try:
    import matplotlib  # noqa: F401
except ImportError:
    # Another python3 may come first on PATH; Debian's has it, once the project installed it.
    debian = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(debian) and os.path.exists(debian):
        os.execv(debian, [debian, "-m", "report", *sys.argv[1:]])
    sys.exit("report: needs Python with matplotlib; scripts/install-deps.sh report "
             "installs Debian's")

from report.cli import main  # noqa: E402

sys.exit(main())
