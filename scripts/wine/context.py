"""What one run of the Wine tool works with: the record of where things are and of what the run
has learnt, the refusal that stops it, how it talks and logs, and its state directory."""

import fcntl
import json
import os
import pwd
import re
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parents[1]
MODES = ("auto", "native", "emulated")
UNDO = "scripts/setup-wine.sh --undo"
HELPER = "wine32-preload.so"


@dataclass
class Context:
    """Where things are, the machine's own places unless the tests' stand-in machine says
    otherwise, and what this run has learnt: the state as saved, the mode being set up, the steps
    done for the diagnosis, the locks it holds."""
    state_dir: Path
    setting: str = "auto"  # COROBENCH_WINE_MODE
    # The command that starts this tool again: as root, in the forced mode's namespace, for a
    # set-up before a run.
    tool: list = field(default_factory=lambda: [sys.executable, str(SCRIPTS / "wine")])
    wine_bin: Path = Path("/usr/lib/wine")
    binfmt: Path = Path("/proc/sys/fs/binfmt_misc")
    lock: Path = Path("/var/lib/corobench-wine/setup.lock")
    lock_wait: int = 900
    server_wait: int = 30
    quiet: bool = False
    state: dict = field(default_factory=dict)
    mode: str = ""
    steps: list = field(default_factory=list)
    held: dict = field(default_factory=dict)

    @property
    def prefix(self):
        return self.state_dir / "prefix"

    @property
    def log(self):
        return self.state_dir / "setup.log"

    @property
    def record(self):
        return self.lock.parent / "changes.json"

    @property
    def preload(self):
        """The helper for LD_PRELOAD: ld.so picks the 32- or 64-bit one by the literal $LIB."""
        return "%s/$LIB/%s" % (self.state_dir, HELPER)

    @property
    def wine32(self):
        return self.wine_bin / "wine"

    @property
    def wine64(self):
        return self.wine_bin / "wine64"

    @property
    def wineserver(self):
        return self.wine_bin / "wineserver"


def from_environment():
    """The context the user asks for: the state directory and the mode for 32-bit programs."""
    return Context(state_dir=Path(os.path.abspath(os.environ.get("COROBENCH_WINE_DIR")
                                                  or SCRIPTS.parent / "build" / "wine")),
                   setting=os.environ.get("COROBENCH_WINE_MODE") or "auto")


class Refusal(Exception):
    """Why the tool cannot go on, and what to do about it: one line for the diagnosis."""

    def __init__(self, cause, remedy=""):
        super().__init__(cause + (" " + remedy if remedy else ""))
        self.cause, self.remedy = cause, remedy


def note(ctx, text):
    if ctx.state_dir.is_dir():
        try:
            with open(ctx.log, "a") as log:
                log.write("%s %s\n" % (time.strftime("%F %T"), text))
        except OSError:
            pass


def say(ctx, text):
    if not ctx.quiet:
        print("setup-wine: %s" % text, file=sys.stderr, flush=True)
    note(ctx, text)


def announce(text):
    """One line on standard error for every machine-wide change, whatever --quiet says."""
    print("setup-wine: %s" % text, file=sys.stderr, flush=True)


def step(ctx, text):
    ctx.steps.append(text)
    note(ctx, text)


def diagnosis(ctx, refusal):
    """One line, because this ends up in CTest output where nobody scrolls; never folded, so that
    a path can be copied from it."""
    text = "setup-wine: cannot run Windows programs under Wine: " + refusal.cause
    if ctx.steps:
        text += " Steps done: %s." % "; ".join(ctx.steps)
    if refusal.remedy:
        text += " " + refusal.remedy
    if ctx.log.is_file() and ctx.log.stat().st_size:
        text += " Details: %s." % ctx.log
    note(ctx, "FAILED: " + refusal.cause)
    return text


def logged(ctx, limit, command, env=None):
    """Runs a command with a time limit, its output appended to the log, which is opened without
    following a link (under sudo this runs as root on a user's directory); its exit status, or
    None where it ran out of time."""
    note(ctx, "+ " + " ".join(map(str, command)))
    fd = os.open(ctx.log, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC,
                 0o644)
    try:
        return subprocess.run(list(map(str, command)), stdin=subprocess.DEVNULL, stdout=fd,
                              stderr=fd, env=env, timeout=limit).returncode
    except subprocess.TimeoutExpired:
        return None
    finally:
        os.close(fd)


def required(ctx, limit, *command):
    """A machine-wide step that must succeed."""
    status = logged(ctx, limit, command, dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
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


def flock(fd, how, wait):
    deadline = time.monotonic() + wait
    while True:
        try:
            return fcntl.flock(fd, how | fcntl.LOCK_NB) or True
        except BlockingIOError:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)


def user_name(number):
    try:
        return pwd.getpwuid(number).pw_name
    except KeyError:
        return "uid %d" % number


# LD_PRELOAD splits its list at spaces and colons, qemu-i386's QEMU_SET_ENV at commas.
EMULATED_BREAKERS = re.compile(r"[\s:,]")


def check_state(ctx, emulated=""):
    """Refuses a state directory that this user cannot use, or that the mode cannot carry."""
    state, me = ctx.state_dir, os.geteuid()
    if state.exists():
        info = state.stat()
        if not state.is_dir():
            raise Refusal("the state directory %s is not a directory." % state,
                          "Remove it or set COROBENCH_WINE_DIR to a directory of your own.")
        if info.st_uid != me:
            raise Refusal(
                "the state directory %s belongs to %s, and Wine runs a prefix only for its owner "
                "(this is %s)." % (state, user_name(info.st_uid), user_name(me)),
                "Remove it as %s (rm -rf %s), or set COROBENCH_WINE_DIR to a directory of "
                "your own." % (user_name(info.st_uid), state))
        if not os.access(state, os.W_OK | os.X_OK):
            raise Refusal("the state directory %s is not writable by its owner %s."
                          % (state, user_name(me)), "Make it writable (chmod u+rwx %s)." % state)
    else:
        parent = next(p for p in state.parents if p.exists())
        if not os.access(parent, os.W_OK | os.X_OK):
            raise Refusal("cannot create the state directory %s: %s is not writable by %s."
                          % (state, parent, user_name(me)),
                          "Set COROBENCH_WINE_DIR to a directory of your own.")
    if emulated.startswith("qemu") and EMULATED_BREAKERS.search(str(state)):
        how = ("this kernel, which cannot run 32-bit code itself" if emulated == "qemu"
               else "COROBENCH_WINE_MODE=emulated")
        raise Refusal(
            "the state directory '%s' contains a space, colon or comma, and the 32-bit programs "
            "run under qemu-i386 here (%s), whose LD_PRELOAD and QEMU_SET_ENV cannot carry "
            "them." % (state, how),
            "Set COROBENCH_WINE_DIR to a path without them; 64-bit programs and the native "
            "mode take any path.")


def check_setting(ctx):
    if ctx.setting not in MODES:
        raise Refusal("COROBENCH_WINE_MODE is '%s', which is none of auto, native and emulated."
                      % ctx.setting, "Unset it (auto) or set it to one of those.")


def load_state(ctx):
    try:
        ctx.state = json.loads((ctx.state_dir / "state.json").read_text())
    except (OSError, ValueError):
        ctx.state = {}
    return ctx.state


def save_state(ctx):
    tmp = ctx.state_dir / "state.json.tmp"
    tmp.write_text(json.dumps(ctx.state, indent=1) + "\n")
    tmp.replace(ctx.state_dir / "state.json")
