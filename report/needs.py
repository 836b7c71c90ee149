"""The modules the report needs beyond the standard library, and what to do where they are
missing: another python3 may come first on PATH (a virtual environment, pyenv) while Debian's,
which the project's install script provides them to, is there too."""

import importlib
import os
import sys

MODULES = ("matplotlib", "fastjsonschema")
DEBIAN = "/usr/bin/python3"
INSTALL = "scripts/install-deps.sh report"


def check(again):
    """Returns where every module imports; else runs `again` (the arguments that start this
    same command) under Debian's Python, where that is another interpreter, or exits with one
    line that names the install command."""
    missing = []
    for name in MODULES:
        try:
            importlib.import_module(name)
        except ImportError:
            missing.append(name)
    if not missing:
        return
    if os.path.exists(DEBIAN) and os.path.realpath(sys.executable) != os.path.realpath(DEBIAN):
        os.execv(DEBIAN, [DEBIAN, *again])
    sys.exit(f"report: {sys.executable} has no {' or '.join(missing)}; {INSTALL} installs "
             "Debian's python3-matplotlib and python3-fastjsonschema")
