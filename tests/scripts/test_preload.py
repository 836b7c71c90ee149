"""scripts/wine32-preload.c says on standard error when it could not do its work, rather than
leave Wine to fail later for no visible reason: here its table of mappings, made small enough
to overflow, in a 32-bit program that looks like Wine's loader to it. The program starts in each
way a 32-bit program starts here: as this machine starts it, and where the kernel runs it
itself, also under qemu-i386 as binfmt_misc hands it over on a kernel without 32-bit support
(the forced mode's namespace). Under qemu the helper goes through QEMU_SET_ENV, as the runner
passes it: in LD_PRELOAD it would reach the 64-bit qemu-i386 first, whose loader complains."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from tests.scripts.sandbox import SCRIPTS
from wine import binfmt, context

LOADER = "int *wine_main_preload_info;\nint main(void) { return 0; }\n"


def ways(state):
    """(how the program starts, the command that starts it, whether qemu-i386 gets it first)."""
    emulated_here = binfmt.enabled(context.Context(state_dir=state).binfmt)
    yield "as this machine starts it", [], emulated_here
    if not emulated_here:
        yield ("under qemu-i386 through a binfmt_misc of its own (COROBENCH_WINE_MODE=emulated)",
               ["env", "COROBENCH_WINE_MODE=emulated", "COROBENCH_WINE_DIR=%s" % state,
                "/usr/bin/python3", str(SCRIPTS / "wine"), "exec"], True)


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
                       str(SCRIPTS / "wine32-preload.c"))
            for how, start, through_qemu in ways(Path(tmp) / "wine"):
                with self.subTest(how):
                    if through_qemu and not os.access(binfmt.QEMU, os.X_OK):
                        self.skipTest("%s is not installed" % binfmt.QEMU)
                    env = ({"QEMU_SET_ENV": "LD_PRELOAD=./preload.so"} if through_qemu
                           else {"LD_PRELOAD": "./preload.so"})
                    try:
                        done = subprocess.run([*start, "./loader"], cwd=tmp, env=env,
                                              capture_output=True, text=True, timeout=300)
                    except OSError as e:
                        self.skipTest("this machine runs no i386 program: %s" % e)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stderr, "wine32-preload: more mappings than its table "
                                                  "holds, so Wine's address space is not "
                                                  "reserved\n")


if __name__ == "__main__":
    unittest.main()
