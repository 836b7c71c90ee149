"""scripts/wine32-preload.c says on standard error when it could not do its work, rather than
leave Wine to fail later for no visible reason: here its table of mappings, made small enough
to overflow, in a 32-bit program that looks like Wine's loader to it."""

import subprocess
import tempfile
import unittest
from pathlib import Path

from tests.scripts.sandbox import REPO

LOADER = "int *wine_main_preload_info;\nint main(void) { return 0; }\n"


class PreloadTest(unittest.TestCase):
    def build(self, directory, *args):
        done = subprocess.run(["gcc", "-m32", *args], cwd=directory, capture_output=True,
                              text=True, timeout=300)
        if done.returncode:
            self.skipTest("no -m32 runtime here (gcc-multilib): " + done.stderr[-200:])

    def test_says_so_when_its_table_overflows(self):
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "loader.c").write_text(LOADER)
            # Exported, as the real loader's is, so that the helper takes the program for it.
            self.build(tmp, "-rdynamic", "-o", "loader", "loader.c")
            self.build(tmp, "-DMAX_BUSY=2", "-O2", "-shared", "-fPIC", "-o", "preload.so",
                       str(REPO / "scripts" / "wine32-preload.c"))
            try:
                done = subprocess.run(["./loader"], cwd=tmp, env={"LD_PRELOAD": "./preload.so"},
                                      capture_output=True, text=True, timeout=300)
            except OSError as e:
                self.skipTest("this machine runs no i386 program: %s" % e)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "wine32-preload: more mappings than its table holds, so "
                                      "Wine's address space is not reserved\n")


if __name__ == "__main__":
    unittest.main()
