"""scripts/wine-run --mode, which the report's runner reads to tell whether the 32-bit programs'
clocks are the processor's: one word on standard output, or nothing and status 125."""

import os
import subprocess
import unittest

from tests.scripts.sandbox import REPO, Sandbox

WINE_RUN = REPO / "scripts" / "wine-run"


def set_up_as(box, mode):
    """A state directory that is ready for 32-bit programs in the given mode."""
    prefix = box.state / "prefix"
    prefix.mkdir()
    (prefix / ".corobench-ready").write_text("")
    (prefix / ".corobench-ready32").write_text("")
    for lib in ("lib32", "lib64"):
        (box.state / lib).mkdir()
        (box.state / lib / "wine32-preload.so").write_text("")
    (box.binfmt / "qemu-i386").write_text("enabled\ninterpreter /usr/bin/qemu-i386\n")
    # The server stand-in is a process whose working directory is known: this one.
    (box.state / "state.sh").write_text(
        "MODE=%s\nREQUESTED=auto\nLIB32=lib32\nLIB64=lib64\nPRELOAD=''\nPREFIX=%s\n"
        "SERVER_PID=%d\nSERVER_DIR=%s\n" % (mode, prefix, os.getpid(), os.getcwd()))


def wine_run_mode(box, **env):
    return subprocess.run(["bash", str(WINE_RUN), "--mode"], env=box.env(**env),
                          capture_output=True, text=True, timeout=120)


class ModeTest(unittest.TestCase):
    def sandbox(self):
        box = Sandbox()
        self.addCleanup(box.close)
        return box

    def test_prints_how_32_bit_programs_run(self):
        for mode, printed in (("native", "native\n"), ("qemu", "emulated\n")):
            with self.subTest(mode=mode):
                box = self.sandbox()
                set_up_as(box, mode)
                result = wine_run_mode(box)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, printed, ""))

    def test_prints_nothing_when_the_32_bit_part_cannot_be_set_up(self):
        box = self.sandbox()
        box.kernel_runs_i386(False)
        result = wine_run_mode(box, COROBENCH_WINE_MODE="native")
        self.assertEqual(result.returncode, 125)
        self.assertEqual(result.stdout, "")
        self.assertIn("COROBENCH_WINE_MODE=native, but this kernel cannot execute 32-bit code",
                      " ".join(result.stderr.split()))


if __name__ == "__main__":
    unittest.main()
