"""scripts/install-deps.sh where packages are missing and the user can neither act as root nor
use sudo: it says which packages and the command for root, and changes nothing."""

import re
import shutil
import subprocess
import unittest

from tests.scripts.sandbox import REPO, Sandbox

INSTALL_DEPS = REPO / "scripts" / "install-deps.sh"


class NoRootTest(unittest.TestCase):
    def test_missing_packages_without_root_or_sudo(self):
        box = Sandbox()
        self.addCleanup(box.close)
        box.uid = 1000
        (box.bin / "sudo").unlink()
        box.install("cmake")
        # Nothing on PATH but the stand-ins and the tools they use: no sudo anywhere.
        tools = box.root / "tools"
        tools.mkdir()
        for tool in ("grep", "sed", "cat", "mv"):
            (tools / tool).symlink_to(shutil.which(tool))
        result = subprocess.run(["/bin/bash", str(INSTALL_DEPS), "bench"],
                                env=box.env(PATH="%s:%s" % (box.bin, tools)),
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        said = re.fullmatch(r"install-deps: missing Debian packages: (.+); this user is not root "
                            r"and has no sudo, so have root run: apt-get update && apt-get "
                            r"install --no-install-recommends (.+)", lines[0])
        self.assertIsNotNone(said, lines[0])
        self.assertEqual(said[1], said[2])
        self.assertIn("googletest", said[1].split())
        self.assertNotIn("cmake", said[1].split())
        self.assertEqual(box.recorded(), "")


if __name__ == "__main__":
    unittest.main()
