"""The Wine tool's set-up (scripts/wine, as scripts/setup-wine.sh) on stand-in machines: how 32-bit
programs are made to run for each kernel and setting, what each kind of program installs, when
the set-up is made again, the machines where nothing can work, probes that say nothing about the
kernel, the machine-wide lock, changes shown and undone, state directories of another user or
with spaces, and the wait for a wineserver that settles late."""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import unittest
from unittest import mock

from tests.scripts.sandbox import Sandbox, write_script
from wine import context, modes, prefix, server

DIAGNOSIS = "setup-wine: cannot run Windows programs under Wine: "


def one_paragraph(stderr):
    """The diagnosis as one line of text, without the folding at 100 columns."""
    return " ".join(stderr.split())


def as_root_only(test):
    """For what only root can set up: a mount, a file of another user's, a run as another user."""
    return unittest.skipUnless(os.geteuid() == 0, "needs root")(test)


def nobody():
    """A run as the unprivileged user nobody, whose sandbox root must then be open to it."""
    return {"user": 65534, "group": 65534, "extra_groups": []}


class SandboxTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)


class ModeChoiceTest(SandboxTest):
    """COROBENCH_WINE_MODE against what the kernel can run."""

    CASES = [
        # setting, kernel runs i386 code, mode or the start of the refusal
        (None, True, "native"),
        ("auto", True, "native"),
        ("auto", False, "qemu"),
        ("emulated", False, "qemu"),
        ("emulated", True, "qemu-namespace"),
        ("native", True, "native"),
        ("native", False, "COROBENCH_WINE_MODE=native, but this kernel cannot execute 32-bit code"),
        ("Emulated", True, "COROBENCH_WINE_MODE is 'Emulated', which is none of auto, native and"),
        ("", False, "qemu"),
    ]

    def test_mode_for_each_setting_and_kernel(self):
        if not namespaces_have_binfmt_misc():
            self.skipTest("this kernel gives no user namespace a binfmt_misc of its own")
        for setting, kernel, expected in self.CASES:
            with self.subTest(setting=setting, kernel_runs_i386=kernel):
                self.box.kernel_runs_i386(kernel)
                env = {} if setting is None else {"COROBENCH_WINE_MODE": setting}
                ctx = self.box.context(**env)
                if expected in ("native", "qemu", "qemu-namespace"):
                    self.assertEqual(modes.choose_mode(ctx), expected)
                else:
                    with self.assertRaises(context.Refusal) as refused:
                        modes.choose_mode(ctx)
                    self.assertIn(DIAGNOSIS + expected, context.diagnosis(ctx, refused.exception))

    def test_forced_without_a_binfmt_misc_for_namespaces(self):
        # What a kernel older than 6.7 leaves: qemu-i386 started directly.
        self.box.kernel_runs_i386(True)
        with mock.patch.object(modes, "namespace_possible", lambda ctx: False):
            self.assertEqual(modes.choose_mode(self.box.context(COROBENCH_WINE_MODE="emulated")),
                             "qemu-direct")


def namespaces_have_binfmt_misc():
    """Whether a user namespace can mount a binfmt_misc of its own here (Linux 6.7 and later)."""
    return subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                           "mount -t binfmt_misc binfmt_misc /mnt"],
                          capture_output=True).returncode == 0


class PackagesTest(SandboxTest):
    """What each kind of program installs on a machine that has none of it."""

    CASES = [
        # word size, mode, packages asked of apt-get, whether the i386 architecture is added
        ("64", "", "wine wine64", False),
        ("32", "native", "wine wine64 wine32:i386", True),
        ("32", "qemu", "wine wine64 wine32:i386 qemu-user gcc-multilib", True),
        ("32", "qemu-direct", "wine wine64 wine32:i386 qemu-user gcc-multilib", True),
    ]

    def test_installs_what_the_word_size_and_mode_need(self):
        for need, mode, packages, i386 in self.CASES:
            with self.subTest(need=need, mode=mode):
                box = Sandbox()
                self.addCleanup(box.close)
                box.binfmt_mounted()
                box.binfmt_runs_i386(True)
                result = box.tool("machine", need, mode)
                self.assertEqual(result.returncode, 0, result.stderr)
                installs = [line for line in box.recorded().splitlines() if " install " in line]
                self.assertEqual(len(installs), 1, box.recorded())
                self.assertTrue(installs[0].endswith("--no-install-recommends " + packages),
                                installs[0])
                self.assertEqual("dpkg --add-architecture i386" in box.recorded(), i386)

    def test_a_user_with_sudo_has_the_changes_made_through_it(self):
        # The stand-in sudo runs the command as root, with an environment reset but for PATH.
        write_script(self.box.bin / "sudo",
                     '[ "$1" = -n ] && shift\n[ "$1" = true ] && exit 0\n'
                     'echo "sudo $*" >>"$FAKE_CALLS"\n'
                     'exec env -i PATH="$PATH" FAKE_UID=0 FAKE_ROOT="$FAKE_ROOT" '
                     'FAKE_CALLS="$FAKE_CALLS" "$@"\n')
        self.box.uid = 1000
        result = self.box.run("--64")
        # The stand-in Wine makes no prefix, so the set-up stops after the machine-wide step.
        self.assertIn("lacks system.reg", result.stderr)
        calls = self.box.recorded().splitlines()
        self.assertTrue(calls[0].startswith("sudo env COROBENCH_WINE_DIR=%s " % self.box.state),
                        calls)
        self.assertTrue(calls[-1].endswith("--no-install-recommends wine wine64"), calls)
        self.assertIn("+ apt-get", (self.box.state / "setup.log").read_text())

    def test_nothing_missing_changes_nothing_and_waits_for_no_lock(self):
        # Another set-up holds the machine-wide lock for as long as this test runs.
        self.box.lock.parent.mkdir()
        lock = open(self.box.lock, "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        self.box.install("wine", "wine64", "wine32:i386", "qemu-user", "gcc-multilib")
        (self.box.root / "foreign").write_text("i386\n")
        self.box.binfmt_mounted()
        self.box.binfmt_runs_i386(True)
        self.box.lock_wait = 1
        for need, mode in (("64", ""), ("32", "qemu")):
            with self.subTest(need=need, mode=mode):
                result = self.box.tool("machine", need, mode)
                self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.box.recorded(), "")


class ReadyTest(SandboxTest):
    """When what was set up serves as it is, and when the set-up runs again."""

    CASES = [
        # state's MODE, state's REQUESTED, 32-bit half verified, setting, word size, ready
        ("native", "auto", True, "auto", 32, True),
        ("native", "auto", True, "emulated", 32, False),
        ("native", "native", True, "auto", 32, False),
        ("native", "auto", False, "auto", 32, False),
        ("", "", False, "auto", 32, False),
        ("", "", False, "auto", 64, True),
        ("native", "emulated", True, "auto", 64, True),
        ("", "", False, "bogus", 64, False),
    ]

    def write_state(self, mode, requested, half32, server_pid):
        prefix = self.box.state / "prefix"
        prefix.mkdir(exist_ok=True)
        (prefix / ".corobench-ready").write_text("")
        marker = prefix / ".corobench-ready32"
        if half32:
            marker.write_text("")
        elif marker.exists():
            marker.unlink()
        # The server stand-in is a process whose working directory is known: this one.
        (self.box.state / "state.json").write_text(json.dumps(
            {"mode": mode, "requested": requested, "server_pid": server_pid,
             "server_dir": os.getcwd()}))

    def test_ready_for_the_setting_and_word_size(self):
        for mode, requested, half32, setting, need, ready in self.CASES:
            with self.subTest(mode=mode, requested=requested, half32=half32, setting=setting,
                              need=need):
                self.write_state(mode, requested, half32, os.getpid())
                self.assertEqual(prefix.ready(self.box.context(COROBENCH_WINE_MODE=setting),
                                              need), ready)

    def test_not_ready_once_the_server_is_gone(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        for need in (32, 64):
            with self.subTest(need=need):
                self.write_state("native", "auto", True, gone.pid)
                self.assertFalse(prefix.ready(self.box.context(), need))


class NothingCanWorkTest(SandboxTest):
    """Machines where no path can work: one message naming what is missing and what to do, a
    non-zero status, nothing installed or half made, and the same again on a second run."""

    def check_refused(self, args, env, expected, absent=()):
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                result = self.box.run(*args, **env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                # One line, however long: a folded path cannot be copied.
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                text = one_paragraph(result.stderr)
                self.assertTrue(text.startswith(DIAGNOSIS), text)
                self.assertEqual(text.count(DIAGNOSIS), 1, text)
                for part in expected:
                    self.assertIn(part, text)
                for part in absent:
                    self.assertNotIn(part, text)
                self.assertNotIn("apt-get", self.box.recorded())
                self.assertNotIn("dpkg", self.box.recorded())
                self.assertFalse((self.box.state / "state.json").exists())
                self.assertFalse((self.box.state / "prefix").exists())

    def test_no_root_and_nothing_installed(self):
        self.box.uid = 1000
        self.box.binfmt_mounted()
        cases = [
            # arguments, kernel runs i386 code, what must be said, what must not
            ((), True,
             ["not installed: i386-architecture wine wine64 wine32:i386 (needed to run 32-bit",
              "can neither act as root nor use sudo without a password",
              "have root run 'dpkg --add-architecture i386 && apt-get update && apt-get install "
              "--no-install-recommends wine wine64 wine32:i386'."],
             ["qemu-user", "gcc-multilib"]),
            ((), False,
             ["not installed: i386-architecture wine wine64 wine32:i386 qemu-user gcc-multilib",
              "apt-get install --no-install-recommends wine wine64 wine32:i386 qemu-user "
              "gcc-multilib'."],
             []),
            (("--64",), False,
             ["not installed: wine wine64 (needed to run 64-bit programs here)",
              "have root run 'apt-get update && apt-get install --no-install-recommends "
              "wine wine64'."],
             ["i386", "qemu"]),
        ]
        for args, kernel, expected, absent in cases:
            with self.subTest(args=args, kernel_runs_i386=kernel):
                self.box.kernel_runs_i386(kernel)
                self.check_refused(args, {}, expected, absent)

    def test_kernel_without_32_bit_support_or_binfmt_misc(self):
        # Root, but binfmt_misc is neither mounted nor mountable (the stand-in mount fails).
        self.box.kernel_runs_i386(False)
        self.check_refused((), {}, [
            "this kernel can run the 32-bit programs neither itself",
            "nor through qemu-i386, since binfmt_misc cannot be mounted at %s" % self.box.binfmt,
            "Boot a kernel with 32-bit emulation on",
            "'make bench' and the 64-bit programs need neither"])

    def test_kernel_without_32_bit_support_and_no_root_for_binfmt_misc(self):
        self.box.uid = 1000
        self.box.kernel_runs_i386(False)
        self.check_refused((), {}, [
            "binfmt_misc, through which qemu-i386 would run it, is not mounted at",
            "only root can mount it"])

    def test_native_forced_on_a_kernel_that_cannot(self):
        self.box.kernel_runs_i386(False)
        self.box.binfmt_mounted()
        self.check_refused((), {"COROBENCH_WINE_MODE": "native"}, [
            "COROBENCH_WINE_MODE=native, but this kernel cannot execute 32-bit code",
            "Unset COROBENCH_WINE_MODE (or set it to auto or emulated)"])


class ProbeTest(SandboxTest):
    """Only "Exec format error" means a kernel without 32-bit support. A probe that cannot be
    written or run stops the set-up with its cause, and changes nothing machine-wide: no package,
    no binfmt entry, and a working qemu-i386 entry of another tool's is left as it is."""

    ENTRY = "enabled\ninterpreter /usr/bin/qemu-i386\nflags: F\noffset 0\nmagic 7f454c46\n"

    def setUp(self):
        super().setUp()
        self.box.binfmt_mounted()
        (self.box.binfmt / "qemu-i386").write_text(self.ENTRY)

    def mount_state(self, options):
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(self.box.state)],
                              capture_output=True)
        if done.returncode:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.box.state)])

    def check_stopped(self, *cause):
        result = self.box.run()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(DIAGNOSIS), result.stderr)
        for part in cause:
            self.assertIn(part, result.stderr)
        self.assertNotIn("qemu-i386 through", result.stderr)
        self.assertEqual(self.box.recorded(), "")
        self.assertEqual((self.box.binfmt / "qemu-i386").read_text(), self.ENTRY)
        self.assertEqual((self.box.binfmt / "register").read_text(), "")

    def test_probe_that_cannot_be_run(self):
        probe = self.box.state / "probe" / "i386-native-exit42"
        self.box.kernel_runs_i386(True)
        probe.chmod(0o644)
        self.check_stopped("the i386 test program %s cannot be run: Permission denied" % probe)

    @as_root_only
    def test_state_directory_on_a_noexec_file_system(self):
        self.mount_state("noexec,size=1m")
        self.check_stopped("cannot be run: the file system of %s is mounted noexec"
                           % (self.box.state / "probe"),
                           "Set COROBENCH_WINE_DIR to a directory on a file system that allows")

    @as_root_only
    def test_state_directory_on_a_full_file_system(self):
        self.mount_state("size=64k")
        filler = os.open(self.box.state / "filler", os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, bytes(4096)):
                pass
        except OSError:
            pass
        finally:
            os.close(filler)
        (self.box.state / "probe").mkdir(exist_ok=True)
        self.check_stopped("cannot write the i386 test program", "No space left on device")


class MachineLockTest(SandboxTest):
    """The machine-wide lock is refused, never used, where someone else could have placed it:
    a symbolic link (root would create its target), a directory others can write, a file of
    another user's (who could hold it for ever)."""

    def test_lock_placed_by_someone_else(self):
        target = self.box.root / "target"
        cases = [
            ("symbolic link", lambda lock: lock.symlink_to(target), "it is a symbolic link"),
            ("directory others can write", lambda lock: lock.parent.chmod(0o777),
             "is not a directory that only root can write"),
        ]
        if os.geteuid() == 0:
            cases.append(("file of another user's",
                          lambda lock: (lock.write_text(""), os.chown(lock, 65534, 65534)),
                          "is not a regular file of root's"))
        for name, place, cause in cases:
            with self.subTest(name):
                box = Sandbox()
                self.addCleanup(box.close)
                box.lock.parent.mkdir()
                place(box.lock)
                result = box.run("--64")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(cause, result.stderr)
                self.assertIn("As root, remove it", result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertFalse(target.exists())
                self.assertEqual(box.recorded(), "")


class MachineChangesTest(SandboxTest):
    """Every machine-wide change is said on stderr as it is made, recorded, and undone by
    --undo, which removes what the set-up added and nothing else."""

    def test_changes_said_and_undone(self):
        self.box.install("coreutils")
        self.box.kernel_runs_i386(True)
        result = self.box.tool("machine", "32", "native")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.splitlines()
        self.assertIn("setup-wine: changed the machine: added the i386 architecture to dpkg "
                      "(scripts/setup-wine.sh --undo reverts it)", lines)
        self.assertIn("setup-wine: changed the machine: installed 3 Debian packages: wine wine32:i386 "
                      "wine64 (scripts/setup-wine.sh --undo reverts it)", lines)

        result = self.box.run("--undo")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("setup-wine: removed the 3 packages the set-up installed", result.stderr)
        self.assertIn("setup-wine: removed the i386 architecture from dpkg", result.stderr)
        calls = self.box.recorded().splitlines()
        self.assertIn("apt-get remove -y wine wine32:i386 wine64", calls)
        self.assertEqual(calls[-1], "dpkg --remove-architecture i386")
        self.assertEqual((self.box.root / "db").read_text(), "coreutils\n")
        self.assertFalse((self.box.lock.parent / "changes.json").exists())

    def test_undo_leaves_what_would_take_more_with_it(self):
        self.box.lock.parent.mkdir()
        record = self.box.lock.parent / "changes.json"
        changes = [{"kind": "architecture", "value": "i386"},
                   {"kind": "packages", "value": ["wine", "wine32:i386"]}]
        record.write_text(json.dumps(changes))
        (self.box.root / "foreign").write_text("i386\n")
        self.box.install("wine", "wine32:i386", "libfoo:i386")
        result = self.box.run("--undo", FAKE_ALSO_REMOVES="game-using-wine")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("removing them would also remove game-using-wine, which the set-up did "
                      "not install", result.stderr)
        self.assertIn("left the i386 architecture: 2 of its packages are installed", result.stderr)
        self.assertNotIn("remove -y", self.box.recorded())
        self.assertNotIn("--remove-architecture", self.box.recorded())
        self.assertEqual(json.loads(record.read_text()), changes)

    def test_nothing_recorded_nothing_undone(self):
        result = self.box.run("--undo")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("nothing to undo", result.stderr)
        self.assertEqual(self.box.recorded(), "")


class StateDirectoryTest(SandboxTest):
    """A state directory that another user made, and paths with spaces, which only the modes
    that run qemu-i386 cannot carry."""

    @as_root_only
    def test_state_directory_of_another_user(self):
        self.box.root.chmod(0o755)
        self.box.kernel_runs_i386(True)
        (self.box.state / ".lock").write_text("")
        (self.box.root / "settings.json").write_text(json.dumps(self.box.settings()))
        result = subprocess.run(["bash", str(self.box.scripts / "setup-wine.sh")],
                                env=self.box.env(FAKE_UID=65534), capture_output=True, text=True,
                                timeout=120, **nobody())
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(DIAGNOSIS), result.stderr)
        self.assertIn("the state directory %s belongs to root" % self.box.state, result.stderr)
        self.assertIn("set COROBENCH_WINE_DIR to a directory of your own", result.stderr)

    CASES = [
        # COROBENCH_WINE_MODE, kernel runs i386 code, word size, the mode refused or None
        ("auto", True, "32", None),
        ("auto", True, "64", None),
        ("emulated", False, "64", None),
        ("emulated", True, "32", "(COROBENCH_WINE_MODE=emulated)"),
        ("auto", False, "32", "(this kernel, which cannot run 32-bit code itself)"),
    ]

    def test_spaces_refused_only_where_qemu_runs(self):
        for setting, kernel, need, refused in self.CASES:
            with self.subTest(setting=setting, kernel_runs_i386=kernel, need=need):
                box = Sandbox()
                self.addCleanup(box.close)
                box.state = box.root / "state with space"
                box.state.mkdir()
                box.kernel_runs_i386(kernel)
                box.binfmt_mounted()
                box.binfmt_runs_i386(True)
                box.install("wine", "wine64", "wine32:i386", "qemu-user", "gcc-multilib")
                (box.root / "foreign").write_text("i386\n")
                result = box.run(*(["--64"] if need == "64" else []),
                                 COROBENCH_WINE_MODE=setting)
                # The stand-in Wine makes no prefix, so the set-up fails further on when the
                # path is let through.
                self.assertEqual(result.returncode, 1)
                if refused:
                    self.assertIn("contains a space, colon or comma, and the 32-bit programs run "
                                  "under qemu-i386 here " + refused, result.stderr)
                    self.assertIn("Set COROBENCH_WINE_DIR to a path without them", result.stderr)
                else:
                    self.assertNotIn("contains a space", result.stderr)
                    self.assertIn("lacks system.reg", result.stderr)


class LeftoverTest(SandboxTest):
    """What --stop ends besides 'wineserver -k': Wine's programs with the prefix's WINEPREFIX
    (here a stand-in among the Wine binaries), and nothing else that merely has it set."""

    def test_ends_wine_programs_of_the_prefix_alone(self):
        prefix = self.box.state / "prefix"
        env = dict(os.environ, WINEPREFIX=str(prefix))
        wine = self.box.copy_program(shutil.which("sleep"), "wine/wine64")
        started = {name: subprocess.Popen([program, "120"], env=env)
                   for name, program in (("wine", wine), ("shell", shutil.which("sleep")))}
        started["other prefix"] = subprocess.Popen(
            [wine, "120"], env=dict(env, WINEPREFIX=str(prefix) + "-other"))
        for process in started.values():
            self.addCleanup(process.kill)
        result = self.box.run("--stop")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("ending 1 Wine processes of %s" % prefix, result.stderr)
        self.assertEqual(started["wine"].wait(timeout=60), -signal.SIGKILL)
        self.assertIsNone(started["shell"].poll())
        self.assertIsNone(started["other prefix"].poll())


class ServerWaitTest(SandboxTest):
    """'wineserver -p' returns when the server has forked, not when it is in its directory."""

    def setUp(self):
        super().setUp()
        prefix = self.box.state / "prefix"
        prefix.mkdir()
        st = os.stat(prefix)
        # Where the real server settles: a directory named after the prefix's device and inode.
        self.server_dir = self.box.root / "tmp" / ("server-%x-%x" % (st.st_dev, st.st_ino))
        self.server_dir.mkdir(parents=True)
        # A process whose executable looks like a wineserver's.
        self.server_program = self.box.copy_program(shutil.which("sleep"), "wineserver-stand-in")
        self.server_pid = None

    def tearDown(self):
        if self.server_pid:
            os.kill(self.server_pid, signal.SIGTERM)

    def start_server_after(self, seconds):
        # -p forks the stand-in, which moves into the server directory only after a while.
        write_script(self.box.wine / "wineserver",
                     '[ "$1" = -p ] || exit 0\n'
                     '(sleep %s; cd "%s" && exec "%s" 120) </dev/null >/dev/null 2>&1 &\n'
                     % (seconds, self.server_dir, self.server_program))

    def test_waits_for_a_server_that_settles_late(self):
        self.start_server_after(1)
        ctx = self.box.context()
        server.ensure_server(ctx)
        self.server_pid = ctx.state["server_pid"]
        self.assertEqual(os.readlink("/proc/%s/exe" % self.server_pid), str(self.server_program))
        self.assertEqual(ctx.state["server_dir"], str(self.server_dir))

    def test_gives_up_with_a_message_when_no_server_settles(self):
        self.box.server_wait = 1
        with self.assertRaises(context.Refusal) as refused:
            server.ensure_server(self.box.context())
        self.assertIn("returned, but no wineserver of %s had settled in its server directory 1 s "
                      "later" % (self.box.state / "prefix"), refused.exception.cause)


if __name__ == "__main__":
    unittest.main()
