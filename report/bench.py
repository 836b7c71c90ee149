"""Which configurations a report runs, and at which placements. What each configuration's
programs are (their rows, labels, values and limits) the report reads from the programs
themselves: report/manifest.py."""

import json
from pathlib import Path

from config.configurations import names

# The configurations of config/, the x86-64 ones first (the report times them), by processor.
X64 = names("x64")
X86 = names("x86")
CONFIGURATIONS = X64 + X86

# The placements a report steps through, the same in every report and for the build, which makes
# a reference program for each pad they name: config/placements.json.
PLACEMENTS_FILE = Path(__file__).resolve().parents[1] / "config" / "placements.json"


def placements(path=PLACEMENTS_FILE):
    """The placements, each {pad, stack, data}, run k of a configuration at the (k - 1) mod n-th."""
    return [{"pad": p["pad"], "stack": p["stack"], "data": p["data"]}
            for p in json.loads(Path(path).read_text())["placements"]]
