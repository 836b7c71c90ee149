"""scripts/wine-run: --mode, which the report's runner reads to tell whether the 32-bit programs'
clocks are the processor's (one word on standard output, or nothing and status 125); and on real
Wine, programs whose end was not their own (their server stopped or killed, their loader
killed) or that crash, and --stop for a state directory removed under its server."""

import json
import os
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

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
    (box.state / "state.json").write_text(json.dumps(
        {"mode": mode, "requested": "auto", "lib32": "lib32", "lib64": "lib64",
         "server_pid": os.getpid(), "server_dir": os.getcwd()}))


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
                result = box.wine_run("--mode")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, printed, ""))

    def test_prints_nothing_when_the_32_bit_part_cannot_be_set_up(self):
        box = self.sandbox()
        box.kernel_runs_i386(False)
        result = box.wine_run("--mode", COROBENCH_WINE_MODE="native")
        self.assertEqual(result.returncode, 125)
        self.assertEqual(result.stdout, "")
        self.assertIn("COROBENCH_WINE_MODE=native, but this kernel cannot execute 32-bit code",
                      " ".join(result.stderr.split()))


# Waits for its standard input to end, so that a test acts while it runs and then ends it at once.
WAITER = r"""
#include <stdio.h>
int main(void)
{
    printf("started\n");
    fflush(stdout);
    while (getchar() != EOF)
        ;
    return 3;
}
"""

CRASHER = r"""
#include <stdio.h>
int main(void)
{
    volatile int *nowhere = (int *)16;
    printf("crashing\n");
    fflush(stdout);
    return *nowhere;
}
"""

MINGW64 = "x86_64-w64-mingw32-gcc-posix"


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("COROBENCH_", "QEMU_", "WINE"))}
    env.update({k: str(v) for k, v in extra.items()})
    return env


def setup_wine(*args, **env):
    return subprocess.run(["bash", str(REPO / "scripts" / "setup-wine.sh"), *args],
                          env=clean_env(**env), capture_output=True, text=True, timeout=900)


def server_of(state):
    """The wineserver pid that the set-up recorded for the state directory."""
    return json.loads((state / "state.json").read_text())["server_pid"]


def gone(pid):
    """A process that has ended (a zombie whose parent has not reaped it yet has too)."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            if Path("/proc/%d/stat" % pid).read_text().rsplit(") ", 1)[1][:1] == "Z":
                return True
        except OSError:
            return True
        time.sleep(0.2)
    return False


def started(test, program, env, limit=300):
    """wine-run of the program, once it has said it started: the process and its first line."""
    process = subprocess.Popen(["bash", str(WINE_RUN), str(program)], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    test.addCleanup(lambda: process.poll() is None and process.kill())
    ready = selectors.DefaultSelector()
    ready.register(process.stdout, selectors.EVENT_READ)
    test.assertTrue(ready.select(timeout=limit), "the program did not start")
    first = process.stdout.readline()
    if not first:
        test.fail("wine-run ended before the program said a word: "
                  + process.communicate(timeout=limit)[1])
    return process, first


@unittest.skipUnless(os.access("/usr/lib/wine/wine64", os.X_OK) and shutil.which(MINGW64),
                     "needs Debian's wine64 and the mingw-w64 compiler")
class RealWineTest(unittest.TestCase):
    """wine-run and setup-wine.sh --stop on real Wine, in a state directory of the tests' own
    whose path has a space, which 64-bit programs take."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corobench wine-run test ")
        cls.root = Path(cls.tmp.name)
        cls.state = cls.root / "wine state"
        cls.programs = {}
        for name, source in (("waiter", WAITER), ("crasher", CRASHER)):
            (cls.root / (name + ".c")).write_text(source)
            cls.programs[name] = cls.root / (name + ".exe")
            subprocess.run([MINGW64, "-O1", "-o", str(cls.programs[name]),
                            str(cls.root / (name + ".c"))], check=True, timeout=300)
        done = setup_wine("--64", COROBENCH_WINE_DIR=cls.state)
        if done.returncode:
            cls.tearDownClass()
            raise AssertionError("setup-wine.sh --64 failed: " + done.stderr)

    @classmethod
    def tearDownClass(cls):
        setup_wine("--stop", COROBENCH_WINE_DIR=cls.state)
        cls.tmp.cleanup()

    def start(self, program, **env):
        return started(self, self.programs[program],
                       clean_env(COROBENCH_WINE_DIR=self.state, **env))

    def loader_of(self, process):
        """The Wine loader that runs the program: the child of wine-run's process."""
        for stat in Path("/proc").glob("[0-9]*/stat"):
            try:
                if int(stat.read_text().rsplit(") ", 1)[1].split()[1]) == process.pid:
                    return int(stat.parent.name)
            except (OSError, IndexError):
                pass
        self.fail("no child of wine-run's process")

    def test_a_program_that_did_not_end_by_itself_fails(self):
        cases = [
            # what happens while the program waits, its exit status, what wine-run says
            ("nothing", 3, ""),
            ("--stop from another run", 3, ""),
            ("its loader killed", 128 + 9, "was killed by signal 9 (SIGKILL)"),
            ("its wineserver killed", 123, "ended while %s ran, so its exit status 0 is not the "
                                           "program's own" % self.programs["waiter"]),
        ]
        for what, status, said in cases:
            with self.subTest(what):
                process, first = self.start("waiter")
                self.assertEqual(first, "started\n")
                if what == "--stop from another run":
                    stop = setup_wine("--stop", COROBENCH_WINE_DIR=self.state)
                    self.assertEqual(stop.returncode, 0, stop.stderr)
                    self.assertIn("left the wineserver of %s running: another run's programs are "
                                  "using %s" % (self.state / "prefix", self.state), stop.stderr)
                elif what == "its loader killed":
                    os.kill(self.loader_of(process), signal.SIGKILL)
                elif what == "its wineserver killed":
                    os.kill(server_of(self.state), signal.SIGKILL)
                # The end of its input ends the program where nothing else has.
                out, err = process.communicate(timeout=300)
                self.assertEqual(process.returncode, status, err)
                self.assertIn(said, err)
                if said:
                    self.assertEqual(len([l for l in err.splitlines() if "wine-run" in l]), 1, err)

    def test_a_crash_is_the_programs_failure_whatever_the_debugger_override(self):
        for overrides in (None, "winedbg.exe=b", "mscoree=;winedbg,winedbg.exe=n,b"):
            with self.subTest(WINEDLLOVERRIDES=overrides):
                env = {} if overrides is None else {"WINEDLLOVERRIDES": overrides}
                process, first = self.start("crasher", **env)
                out, err = process.communicate(timeout=300)
                self.assertEqual(first + out, "crashing\n")
                self.assertEqual(process.returncode, 5, err)

    def test_stop_ends_the_server_of_a_removed_state_directory(self):
        # A state directory of its own, with a server and services: the class's prefix, linked
        # rather than made anew (Wine replaces the files it writes), serves as well.
        state = self.root / "removed"
        shutil.copytree(self.state / "prefix", state / "prefix", symlinks=True,
                        copy_function=os.link)
        done = setup_wine("--64", COROBENCH_WINE_DIR=state)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("creating the Wine prefix", done.stderr)
        server = server_of(state)
        self.assertNotEqual(server, server_of(self.state))
        # Wine's services may still be writing into the prefix as it goes.
        for attempt in range(20):
            shutil.rmtree(state, ignore_errors=True)
            if not state.exists():
                break
            time.sleep(0.5)
        self.assertFalse(state.exists())
        stop = setup_wine("--stop", COROBENCH_WINE_DIR=state)
        self.assertEqual(stop.returncode, 0, stop.stderr)
        self.assertTrue(gone(server), "the wineserver of the removed prefix still runs")


MINGW32 = "i686-w64-mingw32-gcc-posix"


@unittest.skipUnless(os.access("/usr/lib/wine/wine", os.X_OK) and shutil.which("qemu-i386")
                     and shutil.which(MINGW32),
                     "needs Debian's 32-bit Wine, qemu-i386 and the mingw-w64 compiler")
class EmulatedTest(unittest.TestCase):
    """COROBENCH_WINE_MODE=emulated runs the 32-bit program itself under qemu-i386, on either
    kind of kernel: Wine's loader re-executes itself, which a kernel that runs 32-bit code would
    run natively."""

    def test_the_program_runs_under_qemu(self):
        tmp = tempfile.TemporaryDirectory(prefix="corobench-emulated-test-")
        self.addCleanup(tmp.cleanup)
        root = Path(tmp.name)
        state = root / "wine"
        (root / "waiter.c").write_text(WAITER)
        program = root / "waiter.exe"
        subprocess.run([MINGW32, "-O1", "-o", str(program), str(root / "waiter.c")], check=True,
                       timeout=300)
        env = clean_env(COROBENCH_WINE_DIR=state, COROBENCH_WINE_MODE="emulated")
        self.addCleanup(lambda: setup_wine("--stop", **env))
        process, first = started(self, program, env, limit=900)
        self.assertEqual(first, "started\n")
        loader = RealWineTest.loader_of(self, process)
        self.assertEqual(os.path.realpath("/proc/%d/exe" % loader), os.path.realpath(
            shutil.which("qemu-i386")), "the 32-bit program runs outside qemu-i386")
        out, err = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 3, err)


if __name__ == "__main__":
    unittest.main()
