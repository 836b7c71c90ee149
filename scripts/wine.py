#!/usr/bin/python3
"""corobench's Windows programs under Wine: one tool, a verb per job.

    wine.py setup [--64] [--quiet]  set up what the programs need (--64: what 64-bit ones need)
    wine.py run PROGRAM [ARGS...]   run a Windows program with the loader its PE header asks for
    wine.py check [32|64]           self-check of the loader for 32- or 64-bit programs (both)
    wine.py mode                    set up the 32-bit part, then print native or emulated
    wine.py stop                    stop the prefix's wineserver unless another run's programs
                                    use it, and what is left of an earlier one
    wine.py undo                    revert the machine-wide changes the set-up made
    wine.py exec COMMAND...         run a command whose 32-bit programs run as the mode runs them

scripts/setup-wine.sh and scripts/wine-run are this tool under the names that the Makefile,
CMake and the report call. The state lives in ${COROBENCH_WINE_DIR:-<repo>/build/wine}.

Most kernels run i386 code themselves (mode native). Where one does not, binfmt_misc hands the
32-bit loader and every 32-bit process to qemu-i386, with an LD_PRELOAD helper for what qemu does
differently from the kernel (mode qemu). COROBENCH_WINE_MODE=emulated forces qemu where the
kernel could do without it: the 32-bit programs then run in a user namespace whose own
binfmt_misc holds the machine-wide entry's rule (mode qemu-namespace), or, on a kernel older than
6.7, which gives a namespace none, the loader is started as 'qemu-i386 wine' (mode qemu-direct).
docs/wine.md tells the rest. A refusal is one line on stderr, its cause and what to do.
COROBENCH_WINE_LOCK, COROBENCH_BINFMT_DIR, COROBENCH_WINE_BIN_DIR and
COROBENCH_BINFMT_NAMESPACE=off exist for the tests.
"""

import ctypes
import errno
import fcntl
import inspect
import json
import os
import pwd
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
STATE = Path(os.path.abspath(os.environ.get("COROBENCH_WINE_DIR") or HERE.parent / "build" / "wine"))
PREFIX = STATE / "prefix"
LOG = STATE / "setup.log"
SETTING = os.environ.get("COROBENCH_WINE_MODE") or "auto"
WINE_BIN = Path(os.environ.get("COROBENCH_WINE_BIN_DIR", "/usr/lib/wine"))
WINE32, WINE64, WINESERVER = WINE_BIN / "wine", WINE_BIN / "wine64", WINE_BIN / "wineserver"
QEMU = "/usr/bin/qemu-i386"
BINFMT = Path(os.environ.get("COROBENCH_BINFMT_DIR", "/proc/sys/fs/binfmt_misc"))
ENTRY = "qemu-i386"
LOCK = Path(os.environ.get("COROBENCH_WINE_LOCK", "/var/lib/corobench-wine/setup.lock"))
RECORD = LOCK.parent / "changes.json"
LOCK_WAIT = int(os.environ.get("COROBENCH_WINE_LOCK_TIMEOUT") or 900)
SERVER_WAIT = os.environ.get("COROBENCH_WINE_SERVER_WAIT", "")
SERVER_WAIT = int(SERVER_WAIT) if SERVER_WAIT.isdigit() else 30
HELPER_SOURCE = HERE / "wine32-preload.c"
HELPER = "wine32-preload.so"
PRELOAD = "%s/$LIB/%s" % (STATE, HELPER)
UNDO = "scripts/setup-wine.sh --undo"
MODES = ("auto", "native", "emulated")
# The status of a program whose wineserver ended while it ran.
SERVER_LOST = 123

# Matches i386 ELF executables and PIEs.  Flag F opens qemu now, so the entry keeps working for
# processes in another mount namespace or chroot.  No P: qemu then gets the full path as argv[0],
# which is all Wine's loader looks at, and it works on kernels that lack the AT_FLAGS hint for P.
# No O/C: nothing here is unreadable or setuid.
RULE = (":%s:M::" % ENTRY
        + r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
        + r":\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
        + ":%s:F" % QEMU)


class Refusal(Exception):
    """Why the tool cannot go on, and what to do about it: one line for the diagnosis."""

    def __init__(self, cause, remedy=""):
        super().__init__(cause + (" " + remedy if remedy else ""))
        self.cause, self.remedy = cause, remedy


# What this run of the tool knows: the state as saved, the mode being set up, the steps done for
# the diagnosis, whether to talk.
state = {}
mode = ""
steps = []
quiet = False
held = {}


def note(text):
    if STATE.is_dir():
        try:
            with open(LOG, "a") as log:
                log.write("%s %s\n" % (time.strftime("%F %T"), text))
        except OSError:
            pass


def say(text):
    if not quiet:
        print("setup-wine: %s" % text, file=sys.stderr, flush=True)
    note(text)


def announce(text):
    """One line on standard error for every machine-wide change, whatever --quiet says."""
    print("setup-wine: %s" % text, file=sys.stderr, flush=True)


def step(text):
    steps.append(text)
    note(text)


def diagnosis(refusal):
    """One line, because this ends up in CTest output where nobody scrolls; never folded, so that
    a path can be copied from it."""
    text = "setup-wine: cannot run Windows programs under Wine: " + refusal.cause
    if steps:
        text += " Steps done: %s." % "; ".join(steps)
    if refusal.remedy:
        text += " " + refusal.remedy
    if LOG.is_file() and LOG.stat().st_size:
        text += " Details: %s." % LOG
    note("FAILED: " + refusal.cause)
    return text


def logged(limit, command, env=None):
    """Runs a command with a time limit, its output appended to the log, which is opened without
    following a link (under sudo this runs as root on a user's directory); its exit status, or
    None where it ran out of time."""
    note("+ " + " ".join(map(str, command)))
    fd = os.open(LOG, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC,
                 0o644)
    try:
        return subprocess.run(list(map(str, command)), stdin=subprocess.DEVNULL, stdout=fd,
                              stderr=fd, env=env, timeout=limit).returncode
    except subprocess.TimeoutExpired:
        return None
    finally:
        os.close(fd)


def required(limit, *command):
    """A machine-wide step that must succeed."""
    status = logged(limit, command, dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if status != 0:
        raise Refusal("'%s' %s." % (" ".join(command), "did not finish within %d s" % limit
                                    if status is None else "failed (exit status %d)" % status))


def output(*command, env=None, limit=None, merged=False):
    """Standard output of a command (with its standard error where merged) as text."""
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if merged else subprocess.DEVNULL,
                              env=env, text=True, errors="replace", timeout=limit).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""


def user_name(number):
    try:
        return pwd.getpwuid(number).pw_name
    except KeyError:
        return "uid %d" % number


def uid():
    # Asked of id(1) rather than os.geteuid(), so that the tests' stand-in machine can play
    # another user.
    return int(output("id", "-u").strip() or -1)


# ------------------------------------------------------------------------- the state directory

# LD_PRELOAD splits its list at spaces and colons, qemu-i386's QEMU_SET_ENV at commas.
EMULATED_BREAKERS = re.compile(r"[\s:,]")


def check_state(emulated=""):
    """Refuses a state directory that this user cannot use, or that the mode cannot carry."""
    me = os.geteuid()
    if STATE.exists():
        info = STATE.stat()
        if not STATE.is_dir():
            raise Refusal("the state directory %s is not a directory." % STATE,
                          "Remove it or set COROBENCH_WINE_DIR to a directory of your own.")
        if info.st_uid != me:
            raise Refusal(
                "the state directory %s belongs to %s, and Wine runs a prefix only for its owner "
                "(this is %s)." % (STATE, user_name(info.st_uid), user_name(me)),
                "Remove it as %s (rm -rf %s), or set COROBENCH_WINE_DIR to a directory of "
                "your own." % (user_name(info.st_uid), STATE))
        if not os.access(STATE, os.W_OK | os.X_OK):
            raise Refusal("the state directory %s is not writable by its owner %s."
                          % (STATE, user_name(me)), "Make it writable (chmod u+rwx %s)." % STATE)
    else:
        parent = next(p for p in STATE.parents if p.exists())
        if not os.access(parent, os.W_OK | os.X_OK):
            raise Refusal("cannot create the state directory %s: %s is not writable by %s."
                          % (STATE, parent, user_name(me)),
                          "Set COROBENCH_WINE_DIR to a directory of your own.")
    if emulated.startswith("qemu") and EMULATED_BREAKERS.search(str(STATE)):
        how = ("this kernel, which cannot run 32-bit code itself" if emulated == "qemu"
               else "COROBENCH_WINE_MODE=emulated")
        raise Refusal(
            "the state directory '%s' contains a space, colon or comma, and the 32-bit programs "
            "run under qemu-i386 here (%s), whose LD_PRELOAD and QEMU_SET_ENV cannot carry "
            "them." % (STATE, how),
            "Set COROBENCH_WINE_DIR to a path without them; 64-bit programs and the native "
            "mode take any path.")


def load_state():
    global state
    try:
        state = json.loads((STATE / "state.json").read_text())
    except (OSError, ValueError):
        state = {}
    return state


def save_state():
    tmp = STATE / "state.json.tmp"
    tmp.write_text(json.dumps(state, indent=1) + "\n")
    tmp.replace(STATE / "state.json")


# ------------------------------------------------------------------------------------ probes

# A 96-byte static i386 ELF doing exit(42), so that the check needs no compiler.  The "native"
# copy has the last EI_PAD byte set: the kernel's ELF loader ignores it but a binfmt_misc magic
# (which expects zero padding) does not match, so it tells whether the kernel itself runs
# 32-bit code even when qemu is registered.
def probe_program(pad):
    return (b"\x7fELF\x01\x01\x01" + bytes(8) + bytes([pad])
            # e_type EXEC, e_machine 386, entry 0x08048054, one program header
            + b"\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00"
            + b"\x00" * 8 + b"\x34\x00\x20\x00\x01\x00" + b"\x00" * 6
            # PT_LOAD of the whole 96-byte file at 0x08048000, r-x
            + b"\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08"
            + b"\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00"
            # mov eax, 1; mov ebx, 42; int 0x80
            + b"\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80")


PROBES = {"native": ("i386-native-exit42", 1), "binfmt": ("i386-exit42", 0)}


def probe_file(kind):
    """The probe of the kind, written where it is missing."""
    name, pad = PROBES[kind]
    path = STATE / "probe" / name
    if not path.is_file():
        tmp = path.with_name(name + ".tmp")
        try:
            path.parent.mkdir(parents=True, exist_ok=True)
            tmp.write_bytes(probe_program(pad))
            tmp.chmod(0o755)
            tmp.replace(path)
        except OSError as e:
            raise Refusal("cannot write the i386 test program %s: %s." % (path, e.strerror),
                          "Free some space there, or set COROBENCH_WINE_DIR to a writable "
                          "directory.") from None
    return path


def probe(kind):
    """True where the i386 test program ran (the kernel itself for 'native', binfmt_misc for
    'binfmt'), False where the kernel said it cannot execute it.  Anything else (a program that
    cannot be written or executed, a wrong status) stops the set-up: it says nothing about the
    kernel, and taking it for a kernel without 32-bit support would change the machine."""
    path = probe_file(kind)
    try:
        status = subprocess.run([str(path)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=60).returncode
    except subprocess.TimeoutExpired:
        raise Refusal("the i386 test program %s did not end within 60 s." % path) from None
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return False
        if e.errno == errno.EACCES and os.statvfs(path.parent).f_flag & os.ST_NOEXEC:
            raise Refusal("the i386 test program %s cannot be run: the file system of %s is "
                          "mounted noexec." % (path, path.parent),
                          "Set COROBENCH_WINE_DIR to a directory on a file system that allows "
                          "running programs.") from None
        raise Refusal("the i386 test program %s cannot be run: %s." % (path, e.strerror),
                      "Remove it (the set-up writes it again) or set COROBENCH_WINE_DIR to "
                      "another directory.") from None
    if status == 42:
        return True
    if kind == "binfmt":
        return False
    raise Refusal("the i386 test program %s ended with status %d, not 42." % (path, status),
                  "Remove it (the set-up writes it again).")


# ------------------------------------------------------- a binfmt_misc of a namespace of its own

CLONE_NEWNS, CLONE_NEWUSER = 0x00020000, 0x10000000
MS_REC, MS_PRIVATE = 0x4000, 0x40000


def own_binfmt_misc(libc, mount):
    """Moves this process into a user and mount namespace of its own and mounts the binfmt_misc
    that Linux 6.7 gives each user namespace; what failed, or None."""
    # The user keeps its own ids, so that Wine finds its server and its prefix as outside (asked
    # before: a new namespace has no ids mapped).
    ids = os.geteuid(), os.getegid()
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS):
        return "make a user namespace"
    for name, text in (("setgroups", "deny"), ("uid_map", "%d %d 1" % (ids[0], ids[0])),
                       ("gid_map", "%d %d 1" % (ids[1], ids[1]))):
        Path("/proc/self", name).write_text(text)
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None):
        return "make mounts private"
    if libc.mount(b"binfmt_misc", bytes(mount), b"binfmt_misc", 0, None):
        return "mount a binfmt_misc of a user namespace's own"
    return None


def enter_namespace():
    """Moves this process into a namespace whose binfmt_misc hands i386 programs to qemu-i386
    with the machine-wide entry's rule.  Every process started from here on inherits it; the
    machine sees nothing of it, and it goes with the last process that uses it."""
    global BINFMT
    if not os.access(QEMU, os.X_OK):
        raise Refusal("%s is missing, so COROBENCH_WINE_MODE=emulated cannot run 32-bit code."
                      % QEMU, "Run scripts/setup-wine.sh with it set, which installs qemu-user.")
    BINFMT = STATE / "binfmt_misc"
    BINFMT.mkdir(parents=True, exist_ok=True)
    libc = ctypes.CDLL(None, use_errno=True)
    failed = own_binfmt_misc(libc, BINFMT)
    if failed:
        raise Refusal("cannot %s for COROBENCH_WINE_MODE=emulated: %s." % (
            failed, os.strerror(ctypes.get_errno())), "Unset COROBENCH_WINE_MODE, or run on "
            "Linux 6.7 or later with user namespaces allowed.")
    os.environ["COROBENCH_BINFMT_DIR"] = str(BINFMT)
    write_binfmt("register", RULE, "register %s for i386 ELF" % QEMU)


def namespace_possible():
    """Whether this kernel gives a user namespace a binfmt_misc of its own: tried in a child."""
    if os.environ.get("COROBENCH_BINFMT_NAMESPACE") == "off":
        return False
    (STATE / "binfmt_misc").mkdir(parents=True, exist_ok=True)
    child = os.fork()
    if child == 0:
        try:
            os._exit(own_binfmt_misc(ctypes.CDLL(None, use_errno=True), STATE / "binfmt_misc")
                     is not None)
        finally:
            os._exit(1)
    return os.waitpid(child, 0)[1] == 0


def in_mode(command):
    """The command as the mode starts 32-bit code: inside a binfmt_misc namespace where forced.
    The process that asks stays outside, where it can see the wineserver's /proc entries (the
    server makes itself undumpable, which hides them from a user namespace)."""
    if mode == "qemu-namespace":
        return [sys.executable, __file__, "exec", *map(str, command)]
    return list(map(str, command))


# ------------------------------------------------------------------------ the 32-bit loader

def choose_mode():
    """The mode from COROBENCH_WINE_MODE and what the kernel can do."""
    if SETTING not in MODES:
        raise Refusal("COROBENCH_WINE_MODE is '%s', which is none of auto, native and emulated."
                      % SETTING, "Unset it (auto) or set it to one of those.")
    if probe("native"):
        if SETTING != "emulated":
            return "native"
        return "qemu-namespace" if namespace_possible() else "qemu-direct"
    if SETTING == "native":
        raise Refusal(
            "COROBENCH_WINE_MODE=native, but this kernel cannot execute 32-bit code (it refused a "
            "static i386 test program), so the 32-bit programs can only run emulated here.",
            "Unset COROBENCH_WINE_MODE (or set it to auto or emulated) to run them under "
            "qemu-i386.")
    return "qemu"


# How the 32-bit code runs in each mode, and why, for the diagnosis.
MODE_TEXT = {
    "native": ("natively", None),
    "qemu": ("under qemu-i386 through binfmt_misc",
             "the kernel refused a static i386 program, so i386 code goes through qemu-i386"),
    "qemu-namespace": ("under qemu-i386 through the binfmt_misc of a user namespace of their own "
                       "(COROBENCH_WINE_MODE=emulated)",
                       "COROBENCH_WINE_MODE=emulated: the 32-bit programs run under qemu-i386 "
                       "through the binfmt_misc of a user namespace of their own, although the "
                       "kernel could run them"),
    "qemu-direct": ("under qemu-i386 started directly (COROBENCH_WINE_MODE=emulated)",
                    "COROBENCH_WINE_MODE=emulated: the 32-bit loader runs under qemu-i386 "
                    "although the kernel could run it, started directly (this kernel gives no "
                    "user namespace a binfmt_misc)"),
}


def describe(how):
    return MODE_TEXT.get(how, ("not set up yet",))[0]


def loader32():
    return [QEMU, str(WINE32)] if mode == "qemu-direct" else [str(WINE32)]


# Gecko and Mono are not packaged, so asking for them only costs time; winedbg would turn a
# failure of the set-up into a long register dump.
SETUP_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"


def wine_env(overrides=SETUP_OVERRIDES, **extra):
    """The environment of Wine's processes: always the managed prefix, the only one known to
    have its syswow64 half.  QEMU_SET_ENV is set for PE32+ too, because a 64-bit program may
    start a 32-bit one; the literal $LIB lets ld.so pick the 32- or 64-bit helper."""
    env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
               WINEDLLOVERRIDES=overrides)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    if mode.startswith("qemu"):
        env["QEMU_SET_ENV"] = qemu_set_env("LD_PRELOAD=" + PRELOAD)
    env.update(extra)
    return env


def qemu_set_env(*settings):
    """QEMU_SET_ENV with the settings added.  Started by qemu directly, Wine's loader would
    re-execute itself at once (it looks for a preloader first), and the kernel would run that
    natively: told it has been re-executed already, it goes on under qemu."""
    if mode == "qemu-direct":
        settings += ("WINELOADERNOEXEC=1",)
    return ",".join(filter(None, [os.environ.get("QEMU_SET_ENV", ""), *settings]))


def binfmt_enabled():
    return (entry_lines() or [""])[:1] == ["enabled"]


# ---------------------------------------------------------------------------- preload helper

def traced(bits, **settings):
    """What ld.so says, in trace mode so that nothing runs, of a program of the word size (Wine's
    32-bit loader as the mode starts it) with the settings in its environment: through
    QEMU_SET_ENV for the 32-bit one, which would otherwise go to qemu-i386's own ld.so."""
    if bits == 64:
        return output("/bin/true", env=dict(os.environ, LD_TRACE_LOADED_OBJECTS="1", **settings),
                      limit=30, merged=True)
    settings = ["%s=%s" % item for item in dict(settings, LD_TRACE_LOADED_OBJECTS="1").items()]
    return output(*in_mode(loader32()), env=dict(os.environ, QEMU_SET_ENV=qemu_set_env(
        *settings)), limit=60, merged=True)


def lib_dir_of(bits):
    """What ld.so expands $LIB to for one word size: Debian uses lib/<multiarch>, others lib,
    lib32 or lib64.  The search path lists hwcaps subdirectories too; the shortest entry is the
    expansion itself."""
    found = sorted(re.findall(r"/@@/[^:\s]*", traced(bits, LD_DEBUG="libs",
                                                      LD_LIBRARY_PATH="/@@/$LIB")), key=len)
    return found[0][len("/@@/"):] if found else ""


def preload_resolves(bits):
    """Whether ld.so picks up the helper through a literal $LIB for that word size."""
    text = traced(bits, LD_PRELOAD=PRELOAD)
    note("preload check (%d-bit): %s" % (bits, text))
    return "ERROR" not in text and HELPER in text


def helper_path(bits):
    return STATE / state.get("lib%d" % bits, "") / HELPER


def preload_built():
    return all(state.get("lib%d" % bits) and helper_path(bits).is_file()
               and helper_path(bits).stat().st_mtime > HELPER_SOURCE.stat().st_mtime
               for bits in (32, 64))


def ensure_preload():
    if not HELPER_SOURCE.is_file():
        raise Refusal("%s is missing." % HELPER_SOURCE)
    if not shutil.which("gcc"):
        raise Refusal("gcc is missing.")
    if not (state.get("lib32") and state.get("lib64")):
        state["lib64"], state["lib32"] = lib_dir_of(64), lib_dir_of(32)
        if not state["lib32"] or not state["lib64"] or state["lib32"] == state["lib64"]:
            raise Refusal(
                "could not tell what $LIB expands to for 32- and 64-bit programs (got '%s' and "
                "'%s')." % (state["lib32"], state["lib64"]),
                "Without distinct directories the 64-bit processes would try to preload the "
                "32-bit helper.")
    for bits in (32, 64):
        built = helper_path(bits)
        if built.is_file() and built.stat().st_mtime > HELPER_SOURCE.stat().st_mtime:
            continue
        built.parent.mkdir(parents=True, exist_ok=True)
        tmp = built.with_name(HELPER + ".tmp")
        if logged(120, ["gcc", "-m%d" % bits, "-O2", "-Wall", "-shared", "-fPIC", "-o", tmp,
                        HELPER_SOURCE]) != 0:
            raise Refusal("building the %d-bit preload library from %s failed."
                          % (bits, HELPER_SOURCE), "gcc-multilib provides the -m32 runtime.")
        tmp.replace(built)
        step("built %s/%s" % (state["lib%d" % bits], HELPER))
    if not (preload_resolves(32) and preload_resolves(64)):
        raise Refusal("ld.so does not pick up %s (expected %s and %s)."
                      % (PRELOAD, state["lib32"], state["lib64"]))


# ---------------------------------------------------------------------- the prefix and server

def server_tag():
    """wineserver runs with its working directory in server-<dev>-<inode> of the prefix,
    whatever temporary directory the Wine build chooses."""
    info = PREFIX.stat()
    return "server-%x-%x" % (info.st_dev, info.st_ino)


def find_server():
    """The running wineserver of the prefix, as state's server_pid and server_dir."""
    try:
        tag = server_tag()
    except OSError:
        return False
    for entry in os.scandir("/proc"):
        try:
            if entry.name.isdigit() and Path(entry.path, "comm").read_text().startswith(
                    "wineserver"):
                cwd = os.readlink(Path(entry.path, "cwd"))
                if os.path.basename(cwd) == tag:
                    state.update(server_pid=int(entry.name), server_dir=cwd)
                    return True
        except OSError:
            pass
    return False


def server_alive(pid=None, directory=None):
    """The server process is there still and is the same one: its working directory is the
    server directory named after the prefix's inode."""
    try:
        return os.path.samefile("/proc/%s/cwd" % (pid or state.get("server_pid") or "none"),
                                directory or state.get("server_dir") or "/nonexistent")
    except OSError:
        return False


def ensure_server():
    if server_alive() or find_server():
        return
    if logged(60, [WINESERVER, "-p"], wine_env()) != 0:
        raise Refusal("starting '%s -p' for %s failed." % (WINESERVER, PREFIX))
    # 'wineserver -p' returns as soon as the server has forked, while the server may still be in
    # the prefix rather than in its server directory, where find_server recognises it.
    deadline = time.monotonic() + SERVER_WAIT
    while not find_server():
        if time.monotonic() > deadline:
            raise Refusal(
                "'%s -p' returned, but no wineserver of %s had settled in its server directory "
                "%d s later." % (WINESERVER, PREFIX, SERVER_WAIT),
                "See whether a wineserver runs at all (ps -C wineserver64) and what %s says; "
                "COROBENCH_WINE_SERVER_WAIT sets the wait." % LOG)
        time.sleep(0.1)
    # The first client of a new server boots the session and starts services.exe and friends,
    # which inherit its stdio and stay; doing that here with /dev/null keeps them off a test's
    # pipes.
    if logged(120, [WINE64, "cmd", "/c", "exit", "0"], wine_env()) != 0:
        raise Refusal("starting the Wine session (wine64 cmd /c exit 0) failed.")
    step("started wineserver %d" % state["server_pid"])


def users_lock(shared, wait):
    """Every run of programs holds .users.lock shared while they run; stopping the server or
    making the prefix anew takes it exclusively, so that neither ends another run's programs.
    Read-only where another user made the file: flock needs no write access."""
    if "users" not in held:
        path = STATE / ".users.lock"
        try:
            fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
        except OSError:
            try:
                fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
            except OSError:
                return False
        if not flock(fd, fcntl.LOCK_SH if shared else fcntl.LOCK_EX, wait):
            os.close(fd)
            return False
        held["users"] = fd
    return True


def release_users():
    if "users" in held:
        os.close(held.pop("users"))


def flock(fd, how, wait):
    deadline = time.monotonic() + wait
    while True:
        try:
            return fcntl.flock(fd, how | fcntl.LOCK_NB) or True
        except BlockingIOError:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)


def stop_server():
    """'wineserver -k' for the prefix, then whatever is left of the prefix's Wine: a server
    whose prefix was removed under it (wineserver -k finds servers by the prefix's inode), or
    the processes of a server that was killed, which wait for it for ever."""
    if PREFIX.is_dir():
        try:
            subprocess.run([str(WINESERVER), "-k"], env=wine_env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        except subprocess.TimeoutExpired:
            pass
    wanted = b"WINEPREFIX=" + os.fsencode(PREFIX)
    wine, qemu = os.path.realpath(WINE_BIN), os.path.realpath(QEMU)
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
            environ = Path("/proc/%s/environ" % pid).read_bytes().split(b"\0")
        except OSError:
            continue
        # A shell or this tool may have the same WINEPREFIX: only Wine's own programs count.
        if wanted in environ and (os.path.dirname(exe) == wine or exe == qemu):
            pids.append(int(pid))
    if pids:
        announce("ending %d Wine processes of %s that 'wineserver -k' left (their server was "
                 "killed, or the prefix removed under it)" % (len(pids), PREFIX))
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 30
    while pids and time.monotonic() < deadline:
        pids = [pid for pid in pids if alive(pid)]
        time.sleep(0.1)
    if pids:
        raise Refusal("Wine processes of %s are still there 30 s after being killed: %s."
                      % (PREFIX, " ".join(map(str, pids))))


def alive(pid):
    """A process that has not ended (a zombie whose parent has not reaped it has)."""
    try:
        return Path("/proc/%d/stat" % pid).read_text().rsplit(") ", 1)[1][:1] != "Z"
    except OSError:
        return False


def stop():
    if STATE.is_dir():
        check_state()
        if not users_lock(shared=False, wait=0):
            say("left the wineserver of %s running: another run's programs are using %s (they "
                "hold %s/.users.lock)" % (PREFIX, STATE, STATE))
            return
    load_state()
    stop_server()
    if (STATE / "state.json").is_file():
        state.update(server_pid=None, server_dir=None)
        save_state()


def make_prefix(need):
    if not users_lock(shared=False, wait=LOCK_WAIT):
        raise Refusal("programs of another run have been using %s for more than %d s, and the "
                      "prefix must be made anew under them." % (STATE, LOCK_WAIT),
                      "Run again once they have finished.")
    say("creating the Wine prefix %s (about 20 s)" % PREFIX)
    stop_server()
    state.update(server_pid=None, server_dir=None)
    shutil.rmtree(PREFIX, ignore_errors=True)
    # wineboot starts syswow64's rundll32 to make the 32-bit half whenever the 32-bit loader is
    # installed.  Under qemu without the preload helper that alone takes minutes, which programs
    # of 64 bits must not wait for: qemu-i386 stops at once on an unknown CPU model, and
    # wineboot goes on without that half (on a kernel that runs i386 code, qemu is not involved
    # and the half is made as usual).
    env = wine_env(**({"QEMU_CPU": "none-for-64-bit-only"} if need == 64 else {}))
    if logged(600, in_mode([WINE64, "wineboot", "--init"]), env) != 0:
        raise Refusal("'wine64 wineboot --init' failed or timed out after 600 s.")
    # Let that (non-persistent) server write the registry and exit, so that the prefix on disk is
    # complete before it is marked ready.
    logged(120, [WINESERVER, "-w"], env) == 0 or logged(30, [WINESERVER, "-k"], env)
    step("created %s with wine64 wineboot --init" % PREFIX)
    if not (PREFIX / "system.reg").is_file() or not (
            PREFIX / "drive_c/windows/system32/kernel32.dll").is_file():
        raise Refusal("wineboot finished but %s lacks system.reg or the 64-bit system32 files."
                      % PREFIX)
    if need == 32 and not (PREFIX / "drive_c/windows/syswow64/kernel32.dll").is_file():
        raise Refusal("wineboot finished but %s lacks the 32-bit syswow64 files." % PREFIX)
    (PREFIX / ".corobench-ready").touch()


def ensure_prefix32():
    """A prefix made for 64-bit programs alone has an empty syswow64 (wineboot could not start
    the 32-bit loader), and 'wineboot --update' does not fill it: the 32-bit loader then stops at
    "could not load kernel32.dll".  So such a prefix is made again, now with its 32-bit half."""
    if not (PREFIX / "drive_c/windows/syswow64/kernel32.dll").is_file():
        say("the prefix was made for 64-bit programs only; making it again with its 32-bit half")
        make_prefix(32)
    ensure_server()
    status = logged(300, in_mode(loader32() + ["cmd", "/c", "exit", "7"]), wine_env())
    if status != 7:
        raise Refusal("the 32-bit loader (%s) could not run syswow64 cmd.exe in %s (exit status "
                      "%s, expected 7)." % (" ".join(loader32()), PREFIX,
                                            "none after 300 s" if status is None else status))
    step("ran 32-bit cmd.exe")
    (PREFIX / ".corobench-ready32").touch()


# --------------------------------------------------------------------------------- the set-up

def ready(need):
    """Whether programs of the given word size can run as things are.  Cheap enough to run
    before every program: no locks, no processes.  32-bit programs need the set-up made under
    the current COROBENCH_WINE_MODE, so a change of the setting sets up again."""
    load_state()
    # Wine runs a prefix for its owner alone.
    if (SETTING not in MODES or not STATE.is_dir() or STATE.stat().st_uid != os.geteuid()
            or not os.access(WINE64, os.X_OK) or not (PREFIX / ".corobench-ready").is_file()):
        return False
    if need == 32:
        if (state.get("requested") != SETTING or not os.access(WINE32, os.X_OK)
                or not (PREFIX / ".corobench-ready32").is_file()):
            return False
        ready32 = {"native": lambda: True,
                   "qemu": lambda: binfmt_enabled() and preload_built(),
                   "qemu-namespace": lambda: os.access(QEMU, os.X_OK) and preload_built(),
                   "qemu-direct": lambda: os.access(QEMU, os.X_OK) and preload_built()}
        if not ready32.get(state.get("mode"), lambda: False)():
            return False
    return server_alive()


def say_ready(need):
    if need == 32:
        say("ready: 32-bit code runs %s, prefix %s, wineserver pid %s"
            % (describe(state.get("mode")), PREFIX, state.get("server_pid")))
    else:
        say("ready for 64-bit programs: prefix %s, wineserver pid %s"
            % (PREFIX, state.get("server_pid")))


def setup(need):
    global mode
    if ready(need):
        say_ready(need)
        return
    check_state()
    (STATE / "probe").mkdir(parents=True, exist_ok=True)
    lock = os.open(STATE / ".lock", os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
    if not flock(lock, fcntl.LOCK_EX, LOCK_WAIT):
        raise Refusal("another setup held %s/.lock for more than %d s." % (STATE, LOCK_WAIT))
    # Whoever held the lock may have finished the job meanwhile.
    if ready(need):
        return
    note("setup started (pid %d) for %d-bit programs" % (os.getpid(), need))
    if need == 32:
        mode = choose_mode()
        if MODE_TEXT[mode][1]:
            step(MODE_TEXT[mode][1])
    elif SETTING not in MODES:
        raise Refusal("COROBENCH_WINE_MODE is '%s', which is none of auto, native and emulated."
                      % SETTING, "Unset it (auto) or set it to one of those.")
    check_state(mode)
    # Packages, the i386 architecture and binfmt_misc, as root or through sudo, each change said
    # on stderr and recorded for undo.
    if machine_needed(need, mode):
        as_root("machine", str(need), mode)
    if mode.startswith("qemu"):
        if mode == "qemu-namespace" and subprocess.run(in_mode([probe_file("binfmt")])
                                                       ).returncode != 42:
            raise Refusal("a static i386 test program does not run through the binfmt_misc of "
                          "a user namespace and %s." % QEMU)
        ensure_preload()
    if not ((PREFIX / ".corobench-ready").is_file() and (PREFIX / "system.reg").is_file()):
        make_prefix(need)
    ensure_server()
    if need == 32:
        ensure_prefix32()
        state.update(mode=mode, requested=SETTING)
    save_state()
    say_ready(need)


# ---------------------------------------------------------------- the machine-wide changes

def open_lock():
    """Opens the machine-wide lock without following a symbolic link and without write access
    (flock needs none), in a directory only root can write: anything planted there is refused
    rather than used."""
    directory = LOCK.parent
    if not directory.exists():
        directory.mkdir(mode=0o755, parents=True)
    info = directory.lstat()
    if (not directory.is_dir() or directory.is_symlink() or info.st_uid not in (0, os.geteuid())
            or info.st_mode & 0o022):
        raise Refusal("%s, where the set-up keeps its machine-wide lock and record, is not a "
                      "directory that only root can write." % directory,
                      "As root, remove it (rm -rf %s) and run the set-up again." % directory)
    try:
        fd = os.open(LOCK, os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK
                     | os.O_CLOEXEC, 0o644)
    except OSError as e:
        cause = "it is a symbolic link" if e.errno == errno.ELOOP else e.strerror
        raise Refusal("cannot open the machine-wide lock %s: %s." % (LOCK, cause),
                      "As root, remove it (rm -f %s) and run the set-up again." % LOCK) from None
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode) or info.st_uid not in (0, os.geteuid()):
        os.close(fd)
        raise Refusal("the machine-wide lock %s is not a regular file of root's." % LOCK,
                      "As root, remove it (rm -f %s) and run the set-up again." % LOCK)
    if not flock(fd, fcntl.LOCK_EX, LOCK_WAIT):
        raise Refusal("another set-up held %s for more than %d s." % (LOCK, LOCK_WAIT),
                      "Wait for it to finish, or see which process holds it (fuser %s)." % LOCK)
    return fd


def load_record():
    try:
        return json.loads(RECORD.read_text())
    except FileNotFoundError:
        return []
    except (OSError, ValueError) as e:
        raise Refusal("cannot read the record of machine-wide changes %s: %s." % (RECORD, e),
                      "Undo the changes by hand as docs/wine.md says.") from None


def save_record(changes):
    tmp = RECORD.with_name(RECORD.name + ".tmp")
    tmp.write_text(json.dumps(changes, indent=1) + "\n")
    tmp.replace(RECORD)


def record(kind, value, text):
    save_record(load_record() + [{"kind": kind, "value": value}])
    announce("changed the machine: %s (%s reverts it)" % (text, UNDO))


def wanted_packages(need, how):
    """The 32-bit loader only for 32-bit programs, qemu and the -m32 runtime for the helper only
    where they run emulated."""
    packages = ["wine", "wine64"]
    if need == 32:
        packages.append("wine32:i386")
        if how.startswith("qemu"):
            packages += ["qemu-user", "gcc-multilib"]
    return packages


def needs_i386_architecture(need):
    return (need == 32 and "i386" not in output("dpkg", "--print-foreign-architectures").split()
            and output("dpkg", "--print-architecture").strip() != "i386")


def installed(package):
    return output("dpkg-query", "-W", "-f=${db:Status-Status}", package).strip() == "installed"


def missing_packages(need, how):
    missing = ["i386-architecture"] if needs_i386_architecture(need) else []
    return missing + [p for p in wanted_packages(need, how) if not installed(p)]


def installed_set():
    return set(output("dpkg-query", "-W", "-f=${binary:Package} ${db:Status-Status}\n")
               .split("\n")) - {""}


def install_packages(need, how):
    missing = missing_packages(need, how)
    if not missing:
        return
    announce("installing missing packages: %s (this takes a few minutes)" % " ".join(missing))
    if needs_i386_architecture(need):
        required(60, "dpkg", "--add-architecture", "i386")
        record("architecture", "i386", "added the i386 architecture to dpkg")
    before = installed_set()
    required(900, "apt-get", "-o", "DPkg::Lock::Timeout=300", "update")
    try:
        required(1800, "apt-get", "-o", "DPkg::Lock::Timeout=300", "install", "-y",
                   "--no-install-recommends", *wanted_packages(need, how))
    finally:
        added = sorted(line.split()[0] for line in installed_set() - before
                       if line.endswith(" installed"))
        if added:
            record("packages", added, "installed %d Debian packages: %s"
                   % (len(added), " ".join(added)))
    still = missing_packages(need, how)
    if still:
        raise Refusal("still not installed after apt-get: %s." % " ".join(still))


def entry_lines(name=ENTRY):
    try:
        return (BINFMT / name).read_text().splitlines()
    except FileNotFoundError:
        return None


def rule_of(name, lines):
    """The registration string that makes an entry as binfmt_misc shows it, so that undoing a
    replacement can put the earlier entry back."""
    fields = dict(line.split(" ", 1) for line in lines if " " in line)
    flags = fields.get("flags:", "").strip()
    escape = lambda text: "".join("\\x" + text[i:i + 2] for i in range(0, len(text), 2))
    if "magic" in fields:
        return ":%s:M:%s:%s:%s:%s:%s" % (name, fields.get("offset", "0").strip(),
                                         escape(fields["magic"].strip()),
                                         escape(fields.get("mask", "").strip()),
                                         fields["interpreter"].strip(), flags)
    return ":%s:E::%s::%s:%s" % (name, fields["extension"].strip().lstrip("."),
                                 fields["interpreter"].strip(), flags)


def write_binfmt(name, text, what):
    """Writes to binfmt_misc, and says it failed rather than that it was done."""
    try:
        (BINFMT / name).write_text(text)
    except OSError as e:
        raise Refusal("could not %s in %s: %s." % (what, BINFMT, e.strerror),
                      "Run as root, or do it on the host.") from None


def mount_binfmt_misc():
    if (BINFMT / "register").exists():
        return
    if logged(60, ["mount", "-t", "binfmt_misc", "binfmt_misc", BINFMT]) != 0:
        raise Refusal(
            "this kernel can run the 32-bit programs neither itself (it refused a static i386 "
            "test program) nor through qemu-i386, since binfmt_misc cannot be mounted at %s (is "
            "it built into the kernel?)." % BINFMT,
            "Boot a kernel with 32-bit emulation on (CONFIG_IA32_EMULATION, without "
            "ia32_emulation=0) or with binfmt_misc. 'make bench' and the 64-bit programs need "
            "neither.")
    record("mount", str(BINFMT), "mounted binfmt_misc at %s" % BINFMT)


def ensure_binfmt():
    """A qemu-i386 entry that runs the probe is kept as it is; a disabled one is enabled; one
    that does not work is replaced, after saying so."""
    if probe("binfmt"):
        return
    lines = entry_lines()
    if lines is not None and lines[:1] == ["disabled"]:
        write_binfmt(ENTRY, "1", "enable the binfmt entry %s" % ENTRY)
        record("binfmt-enabled", ENTRY, "enabled the binfmt entry %s" % ENTRY)
        if probe("binfmt"):
            return
        lines = entry_lines()
    if lines is not None:
        announce("the binfmt entry %s (%s) does not run a static i386 program; replacing it"
                 % (ENTRY, "; ".join(lines[1:])))
        write_binfmt(ENTRY, "-1", "remove the binfmt entry %s" % ENTRY)
        if entry_lines() is not None:
            raise Refusal("the binfmt entry %s is still there after removing it." % ENTRY)
        record("binfmt-removed", rule_of(ENTRY, lines),
               "removed the non-working binfmt entry %s" % ENTRY)
    if not os.access(QEMU, os.X_OK):
        raise Refusal("%s is missing although qemu-user is installed." % QEMU)
    write_binfmt("register", RULE, "register %s for i386 ELF" % QEMU)
    if entry_lines() is None:
        raise Refusal("registering %s for i386 ELF in %s/register made no entry %s."
                      % (QEMU, BINFMT, ENTRY))
    record("binfmt-registered", QEMU, "registered the binfmt entry %s -> %s" % (ENTRY, QEMU))
    if not probe("binfmt"):
        raise Refusal("a static i386 test program still does not run through binfmt_misc and "
                      "%s." % QEMU, "Check %s/%s and that %s runs." % (BINFMT, ENTRY, QEMU))


def machine_needed(need, how):
    """Checked before the lock and root are asked for, since usually nothing is missing."""
    emulated = need == 32 and how == "qemu"
    if emulated:
        # Written as this user: under sudo it would be root's, in the user's directory.
        probe_file("binfmt")
    return bool(missing_packages(need, how) or emulated and (
        not (BINFMT / "register").exists() or not probe("binfmt")))


def machine(need, how):
    """Everything machine-wide that programs of the word size need in the mode, as root."""
    if not machine_needed(need, how):
        return
    take = open_lock()
    emulated = need == 32 and how == "qemu"
    if emulated:
        mount_binfmt_misc()
    install_packages(need, how)
    if emulated:
        ensure_binfmt()
    os.close(take)


def as_root(verb, *args):
    """Runs a verb that changes the machine: here where this is root, through 'sudo -n' where
    that works without a password, and otherwise refuses with what root must do."""
    if uid() == 0:
        return ROOT_VERBS[verb](*args)
    if subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0:
        # sudo resets the environment: the state directory is passed on by env(1).
        done = subprocess.run(["sudo", "-n", "env", "COROBENCH_WINE_DIR=%s" % STATE,
                               sys.executable, __file__, verb, *args],
                              stdout=subprocess.PIPE, text=True)
        if done.returncode:
            cause, _, remedy = done.stdout.strip().partition("\t")
            raise Refusal(cause or "'sudo -n %s %s' failed (exit status %d)." % (
                __file__, verb, done.returncode), remedy)
        return None
    if verb == "undo":
        raise Refusal("undoing machine-wide changes needs root.",
                      "Run '%s' as root, or follow docs/wine.md." % UNDO)
    need, how = int(args[0]), args[1]
    if need == 32 and how == "qemu" and not (BINFMT / "register").exists():
        raise Refusal(
            "this kernel cannot execute 32-bit code, and binfmt_misc, through which qemu-i386 "
            "would run it, is not mounted at %s; only root can mount it." % BINFMT,
            "Run the same command once as root, or mount binfmt_misc there on the host. "
            "'make bench' and the 64-bit programs need neither.")
    missing = missing_packages(need, how)
    if missing:
        add_arch = "dpkg --add-architecture i386 && " if needs_i386_architecture(need) else ""
        raise Refusal(
            "not installed: %s (needed to run %d-bit programs here), and this user can neither "
            "act as root nor use sudo without a password." % (" ".join(missing), need),
            "Run the same command once as root, or have root run '%sapt-get update && apt-get "
            "install --no-install-recommends %s'." % (add_arch, " ".join(wanted_packages(need,
                                                                                         how))))
    raise Refusal("the binfmt entry %s does not run i386 programs, and only root can register "
                  "it." % ENTRY, "Run the same command once as root.")


def undo_change(change):
    """Reverts one recorded change if it is still as the set-up left it; returns whether the
    record can forget it."""
    kind, value = change["kind"], change["value"]
    if kind == "binfmt-registered":
        lines = entry_lines()
        if lines is None:
            announce("the binfmt entry %s is gone already (binfmt_misc forgets entries at a "
                     "reboot)" % ENTRY)
        elif "interpreter %s" % value in lines:
            write_binfmt(ENTRY, "-1", "remove the binfmt entry %s" % ENTRY)
            announce("removed the binfmt entry %s" % ENTRY)
        else:
            announce("left the binfmt entry %s: it is no longer the one the set-up registered "
                     "(%s)" % (ENTRY, "; ".join(lines[1:])))
        return True
    if kind == "binfmt-enabled":
        if (entry_lines(value) or [])[:1] == ["enabled"]:
            write_binfmt(value, "0", "disable the binfmt entry %s" % value)
            announce("disabled the binfmt entry %s again" % value)
        return True
    if kind == "binfmt-removed":
        name = value.split(":")[1]
        if entry_lines(name) is None and (BINFMT / "register").exists():
            write_binfmt("register", value, "register the binfmt entry %s again" % name)
            announce("registered again the binfmt entry %s that the set-up had replaced" % name)
        return True
    if kind == "mount":
        others = [p.name for p in BINFMT.iterdir() if p.name not in ("register", "status")]
        if others:
            announce("left binfmt_misc mounted at %s: it holds entries now (%s)"
                     % (value, " ".join(others)))
        elif subprocess.run(["umount", value]).returncode == 0:
            announce("unmounted binfmt_misc from %s" % value)
        return True
    if kind == "packages":
        present = [p for p in value if installed(p)]
        if not present:
            return True
        plan = output("apt-get", "-s", "remove", *present)
        going = set(re.findall(r"^Remv (\S+)", plan, re.M))
        others = sorted(going - set(present) - {p.split(":")[0] for p in present})
        if others:
            announce("left %d packages installed: removing them would also remove %s, which "
                     "the set-up did not install; remove them yourself if you wish: apt-get "
                     "remove %s" % (len(present), " ".join(others), " ".join(present)))
            return False
        if subprocess.run(["apt-get", "remove", "-y", *present], stdin=subprocess.DEVNULL,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive")).returncode:
            announce("'apt-get remove %s' failed" % " ".join(present))
            return False
        announce("removed the %d packages the set-up installed" % len(present))
        return True
    if kind == "architecture":
        if value not in output("dpkg", "--print-foreign-architectures").split():
            return True
        left = [line for line in output("dpkg-query", "-W", "-f=${binary:Package}\n").split()
                if line.endswith(":" + value)]
        if left:
            announce("left the %s architecture: %d of its packages are installed (%s)"
                     % (value, len(left), " ".join(left[:5]) + (" ..." if len(left) > 5 else "")))
            return False
        if subprocess.run(["dpkg", "--remove-architecture", value]).returncode:
            announce("'dpkg --remove-architecture %s' failed" % value)
            return False
        announce("removed the %s architecture from dpkg" % value)
        return True
    announce("left a change of a kind this tool does not know: %s" % change)
    return False


def undo():
    take = open_lock()
    left = [change for change in reversed(load_record()) if not undo_change(change)]
    save_record(list(reversed(left)))
    os.close(take)
    if left:
        raise Refusal("%d machine-wide changes were left in place (see above)." % len(left),
                      "They stay in %s; run '%s' again once that is settled." % (RECORD, UNDO))
    RECORD.unlink()


# ------------------------------------------------------------------------- running programs

def pe_bits(path):
    """32 or 64 from the optional header magic (0x10b / 0x20b), reached through e_lfanew; the
    file name proves nothing.  None for anything else."""
    with open(path, "rb") as program:
        head = program.read(4096)
    if len(head) < 64 or head[:2] != b"MZ":
        return None
    offset = struct.unpack_from("<I", head, 60)[0]
    if offset + 26 > len(head) or head[offset:offset + 4] != b"PE\0\0":
        return None
    return {0x10b: 32, 0x20b: 64}.get(struct.unpack_from("<H", head, offset + 24)[0])


def prepare(need, what):
    """Sets up what programs of the word size need unless it is there, and the mode for running
    them.  Ready is checked with the users lock held, so that no stop comes between the check and
    the program; the set-up runs without it, since making a prefix waits for its users."""
    global mode
    for attempt in range(4):
        if STATE.is_dir() and users_lock(shared=True, wait=LOCK_WAIT) and ready(need):
            mode = state.get("mode") or ""
            return
        release_users()
        if attempt == 3:
            raise SystemExit(quit_run("the wineserver of %s was stopped three times right after "
                                      "it was started; not running %s." % (STATE, what)))
        # Its stdout is not ours to use: the program's output follows.
        if subprocess.run([sys.executable, __file__, "setup", "--quiet",
                           *(["--64"] if need == 64 else [])],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode:
            raise SystemExit(quit_run("Wine is not usable here (see above); not running %s."
                                      % what))


def quit_run(text):
    print("wine-run: " + text, file=sys.stderr)
    return 125


def without_debugger(overrides):
    """WINEDLLOVERRIDES with Wine's debugger off whatever it said: started on a crash, winedbg
    dumps its report on the program's stdout, and under qemu-i386 it hangs until the caller's
    timeout.  Without it the process ends with the exception code, as on Windows without a
    debugger."""
    kept = []
    for entry in filter(None, overrides.split(";")):
        names, equals, how = entry.partition("=")
        others = [name for name in names.split(",")
                  if name.strip().lower() not in ("winedbg", "winedbg.exe")]
        if others:
            kept.append(",".join(others) + equals + how)
    return ";".join(kept + ["winedbg.exe=d"])


def run_env():
    return wine_env(without_debugger(os.environ.get("WINEDLLOVERRIDES", "")))


def loader(bits):
    return loader32() if bits == 32 else [str(WINE64)]


def run(program, *args):
    """The program's stdin, stdout and stderr pass through untouched, and so does its exit status
    when it ended by itself.  When it did not, the status is a failure with one line on stderr:
    128 + N where it was killed by signal N, and 123 where its wineserver ended while it ran:
    Wine then ends the program with status 0, or lets it run on without its server, so whatever
    status it has is not the program's own.  The users lock stays held until the program has
    ended; the program itself does not inherit it, since Wine starts processes (a server,
    services) that would keep it for ever."""
    if not os.path.isfile(program):
        print("wine-run: %s: no such file" % program, file=sys.stderr)
        return 127
    bits = pe_bits(program)
    if bits is None:
        print("wine-run: %s: not a PE32 or PE32+ executable" % program, file=sys.stderr)
        return 126
    prepare(bits, program)
    server = state["server_pid"], state["server_dir"]
    try:
        child = subprocess.Popen(in_mode(loader(bits) + [program, *args]), env=run_env())
    except OSError as e:
        print("wine-run: cannot start %s: %s" % (loader(bits)[0], e.strerror), file=sys.stderr)
        return 126
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, lambda number, frame: child.send_signal(number))
    status = child.wait()
    if status < 0:
        print("wine-run: %s was killed by signal %d (%s)"
              % (program, -status, signal.Signals(-status).name), file=sys.stderr)
        return 128 - status
    if not server_alive(*server):
        print("wine-run: the wineserver (pid %s) ended while %s ran, so its exit status %d is not "
              "the program's own; counted as a failure (%d)"
              % (server[0], program, status, SERVER_LOST), file=sys.stderr)
        return SERVER_LOST
    return status


def check(which="both"):
    if which not in ("32", "64", "both"):
        return usage()
    prepare(64 if which == "64" else 32, "the self-check")
    print("state directory: %s" % STATE)
    if which != "64":
        print("32-bit code: %s" % describe(mode))
        if mode.startswith("qemu"):
            print("preload helper: %s ($LIB = %s / %s)" % (PRELOAD, state["lib32"],
                                                           state["lib64"]))
    print("prefix: %s, wineserver pid %s (%s)" % (PREFIX, state["server_pid"],
                                                  state["server_dir"]))
    passed = True
    for bits in [int(which)] if which != "both" else [64, 32]:
        started = time.monotonic()
        try:
            done = subprocess.run(in_mode(loader(bits) + ["cmd", "/c", "echo ok& exit 7"]),
                                  env=run_env(), stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120)
        except subprocess.TimeoutExpired as e:
            done = subprocess.CompletedProcess(e.cmd, "none (killed after 120 s)", e.stdout or b"",
                                               e.stderr or b"")
        if done.returncode == 7 and done.stdout == b"ok\r\n":
            print("%d-bit cmd.exe: ok (%d ms)" % (bits, (time.monotonic() - started) * 1000))
        else:
            passed = False
            print("%d-bit cmd.exe: FAILED, exit status %s (expected 7), stdout %r, stderr: %s"
                  % (bits, done.returncode, done.stdout, done.stderr[:2000].decode(
                      errors="replace")))
    print("wine-run: self-check %s" % ("passed" if passed else "failed"),
          file=sys.stdout if passed else sys.stderr)
    return 0 if passed else 1


def print_mode():
    prepare(32, "the 32-bit set-up")
    print("native" if mode == "native" else "emulated")
    return 0


def exec_command(*command):
    """Runs a Linux command, and the 32-bit programs it starts as COROBENCH_WINE_MODE starts them
    on this kernel: forced where the kernel runs them itself, in a namespace whose binfmt_misc
    hands them to qemu-i386 as a kernel without 32-bit support does."""
    global mode
    if not command:
        return usage()
    check_state()
    mode = choose_mode()
    if mode == "qemu-direct":
        raise Refusal("this kernel gives no user namespace a binfmt_misc (Linux 6.7 does), so "
                      "COROBENCH_WINE_MODE=emulated cannot start other programs under qemu-i386.")
    if mode == "qemu-namespace":
        enter_namespace()
    os.execvp(command[0], command)


def usage():
    print("usage: wine.py setup [--64] [--quiet] | run PROGRAM [ARGS...] | check [32|64] | mode "
          "| stop | undo | exec COMMAND...", file=sys.stderr)
    return 2


def setup_verb(*options):
    global quiet
    if set(options) - {"--64", "--quiet", "-q"}:
        return usage()
    quiet = "--quiet" in options or "-q" in options
    setup(64 if "--64" in options else 32)
    return 0


def undo_verb():
    if not RECORD.exists():
        announce("no machine-wide change of the set-up is recorded in %s: nothing to undo"
                 % RECORD)
        return 0
    return as_root("undo")


# What changes the machine, run as root: here, or by as_root through 'sudo -n' (machine).
ROOT_VERBS = {"undo": undo, "machine": lambda need, how: machine(int(need), how)}
VERBS = {"setup": setup_verb, "run": run, "check": check, "mode": print_mode, "stop": stop,
         "undo": undo_verb, "exec": exec_command, "machine": ROOT_VERBS["machine"]}


def main(argv):
    if not argv or argv[0] not in VERBS:
        return usage()
    verb, args = argv[0], argv[1:]
    try:
        inspect.signature(VERBS[verb]).bind(*args)
    except TypeError:
        return usage()
    try:
        return VERBS[verb](*args) or 0
    except Refusal as refusal:
        if verb == "machine":
            # For the set-up that asked through sudo: the cause and the remedy, on stdout.
            print("%s\t%s" % (refusal.cause, refusal.remedy))
        else:
            print(diagnosis(refusal), file=sys.stderr)
        return 125 if verb in ("run", "check", "mode") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
