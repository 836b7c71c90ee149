#!/usr/bin/python3
"""Builds every configuration (and the GNU-ABI twin of each Microsoft one) with its tests and runs
them all through CTest, then the tests of the Wine tool and the report's own tests. Where the
kernel runs the 32-bit programs itself, their tests run a second time with them under qemu-i386
(COROBENCH_WINE_MODE=emulated, in a Wine state directory of its own), so that both ways of running
them stay tested. Runs on past a failing part so that one run reports all of them; exits non-zero
if any failed.

    scripts/test_all.py [configuration or preset...]   (default: every configuration of config/,
                                                        and the scripts' and report's tests)

The configurations and their GNU-ABI twins are config/configurations.py's, from config/*.cmake;
CMakePresets.json is written anew from them first. The work goes in lanes that run side by side,
since much of a test's time is a wait on Wine or qemu while the other core builds: the builds one
after another, 32-bit first; each build's tests as soon as it is built, the 32-bit
programs' second, emulated run after their first, then the report's tests, two at a time;
the Wine tool's tests beside it all. The builds are niced: some tests count what a program does
within a time. Each part's output is shown whole once it is done, with how
long it took.
"""

import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
from config.configurations import configurations, twins, write_presets  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's interpreter, which has matplotlib; not whatever is on PATH
SETUP_WINE = str(ROOT / "scripts" / "setup-wine.sh")


def presets(names, known, twin_of):
    """The presets to build for the names given: a configuration and its twin, or a twin preset
    alone. 32-bit ones first: their tests are the longest, and run beside the other builds."""
    configuration_of = {twin: name for name, twin in twin_of.items()}
    chosen = []
    for name in names:
        if name in known:
            chosen += [name] + ([twin_of[name]] if name in twin_of else [])
        elif name in configuration_of:
            chosen.append(name)
        else:
            raise SystemExit("test_all: no configuration or twin preset named '%s' (there are %s)"
                             % (name, " ".join(sorted(known) + sorted(configuration_of))))
    bits = {preset: 32 if known[configuration_of.get(preset, preset)]["PROCESSOR"] == "x86"
            else 64 for preset in chosen}
    return sorted(dict.fromkeys(chosen), key=lambda preset: bits[preset]), bits


class Run:
    """The parts run, what failed, and one lock for printing whole outputs."""

    def __init__(self):
        self.failed = []
        self.printing = threading.Lock()
        self.started = time.monotonic()

    def part(self, title, *commands, env=None):
        """Runs the commands one after another until one fails, its output kept and shown whole
        when done; returns whether all succeeded."""
        begun = time.monotonic()
        with tempfile.TemporaryFile("w+") as log:
            ok = all(subprocess.run(command, cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT).returncode == 0
                     for command in commands)
            log.seek(0)
            with self.printing:
                print("=== %s: %s in %d s (at %d s)" % (title, "passed" if ok else "FAILED",
                                                       time.monotonic() - begun,
                                                       time.monotonic() - self.started))
                sys.stdout.write(log.read())
                sys.stdout.flush()
        if not ok:
            self.failed.append(title)
        return ok


def lane(workers):
    """Threads that run the functions put on the queue, as many at a time as there are workers,
    until None. items.join() waits for all put so far, and all those put meanwhile."""
    items = queue.Queue()

    def serve():
        for work in iter(items.get, None):
            try:
                work()
            finally:
                items.task_done()

    threads = [threading.Thread(target=serve) for _ in range(workers)]
    for thread in threads:
        thread.start()
    return items, threads


def main(names):
    if write_presets():
        print("test_all: wrote CMakePresets.json anew from config/")
    known, twin_of = configurations(), twins()
    everything = not names
    chosen, bits = presets(names or list(known), known, twin_of)
    wine_state = Path(os.environ.get("COROBENCH_WINE_DIR") or ROOT / "build" / "wine").absolute()
    emulated_state = Path(str(wine_state) + "-emulated")
    # The tests run in directories of their own, so the Wine state is named by an absolute path.
    env = dict(os.environ, COROBENCH_WINE_DIR=str(wine_state))
    emulated_env = dict(env, COROBENCH_WINE_MODE="emulated", COROBENCH_WINE_DIR=str(emulated_state))
    run = Run()
    try:
        # 64-bit configurations alone need nothing 32-bit.
        need32 = 32 in bits.values()
        if subprocess.run([SETUP_WINE, *([] if need32 else ["--64"])], env=env).returncode:
            return 1
        mode = (subprocess.run([str(ROOT / "scripts" / "wine-run"), "--mode"], env=env,
                               stdout=subprocess.PIPE, text=True).stdout.strip()
                if need32 else "none")
        if not mode:
            return 1
        # A second run under qemu where the first ran natively, unless its set-up fails.
        second = {"wanted": mode == "native"}

        # Some tests count what a program does within a time, or wait for a signal's effect: the
        # tests run two presets at a time in the test lane (each preset's first run, its second,
        # emulated one once the first is done, the report's tests), as many as the processor has
        # cores for a program each, and the builds beside them yield the processor to them.
        tests, testers = lane(2)
        emulated_ready = threading.Event()

        def emulated_setup():
            second["wanted"] = run.part("emulated set-up (COROBENCH_WINE_MODE=emulated)",
                                        [SETUP_WINE], env=emulated_env)
            emulated_ready.set()

        def emulate(preset):
            emulated_ready.wait()
            if second["wanted"]:
                run.part("%s, emulated (COROBENCH_WINE_MODE=emulated)" % preset,
                         ["ctest", "--preset", preset], env=emulated_env)

        def test(preset):
            run.part("%s tests" % preset, ["ctest", "--preset", preset], env=env)
            if bits[preset] == 32 and second["wanted"]:
                tests.put(lambda: emulate(preset))

        def suite(name):
            return lambda: run.part(name, [PYTHON, "-m", "unittest", "discover", "-s",
                                           "tests/" + name, "-t", "."])

        setting_up = threading.Thread(target=emulated_setup if second["wanted"]
                                      else emulated_ready.set)
        setting_up.start()

        def tool_tests():
            """Beside everything, once the emulated set-up is done: the preload helper's test
            finds qemu-i386 and the -m32 runtime there."""
            emulated_ready.wait()
            suite("scripts")()

        scripts = threading.Thread(target=tool_tests if everything else lambda: None)
        scripts.start()
        for preset in chosen:
            if run.part("%s build" % preset, ["nice", "cmake", "--preset", preset],
                        ["nice", "cmake", "--build", "--preset", preset], env=env):
                tests.put(lambda preset=preset: test(preset))
        if everything:
            tests.put(suite("report"))
        tests.join()
        for tester in testers:
            tests.put(None)
        for tester in testers:
            tester.join()
        setting_up.join()
        scripts.join()
        if need32 and mode != "native":
            print("=== the 32-bit programs ran under qemu-i386 already; no second, emulated run")
    finally:
        subprocess.run([SETUP_WINE, "--stop"], env=env)
        subprocess.run([SETUP_WINE, "--stop"], env=emulated_env)
    if run.failed:
        print("FAILED: %s" % "; ".join(run.failed), file=sys.stderr)
        return 1
    print("all passed: %s%s in %d s" % (" ".join(chosen), " scripts report" if everything else "",
                                        time.monotonic() - run.started))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
