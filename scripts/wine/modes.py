"""How 32-bit code runs: natively, through the machine's binfmt_misc and qemu-i386 (qemu), or,
forced by COROBENCH_WINE_MODE=emulated, through the binfmt_misc of a user namespace of its own
(qemu-namespace) or with qemu-i386 started directly (qemu-direct); and the commands and
environment that start Wine's processes in the mode."""

import ctypes
import os
from pathlib import Path

from wine import binfmt
from wine.context import Refusal, check_setting
from wine.probe import probe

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


def choose_mode(ctx):
    """The mode from COROBENCH_WINE_MODE and what the kernel can do."""
    check_setting(ctx)
    if probe(ctx, "native"):
        if ctx.setting != "emulated":
            return "native"
        return "qemu-namespace" if namespace_possible(ctx) else "qemu-direct"
    if ctx.setting == "native":
        raise Refusal(
            "COROBENCH_WINE_MODE=native, but this kernel cannot execute 32-bit code (it refused a "
            "static i386 test program), so the 32-bit programs can only run emulated here.",
            "Unset COROBENCH_WINE_MODE (or set it to auto or emulated) to run them under "
            "qemu-i386.")
    return "qemu"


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


def enter_namespace(ctx):
    """Moves this process into a namespace whose binfmt_misc hands i386 programs to qemu-i386
    with the machine-wide entry's rule.  Every process started from here on inherits it; the
    machine sees nothing of it, and it goes with the last process that uses it."""
    if not os.access(binfmt.QEMU, os.X_OK):
        raise Refusal("%s is missing, so COROBENCH_WINE_MODE=emulated cannot run 32-bit code."
                      % binfmt.QEMU,
                      "Run scripts/setup-wine.sh with it set, which installs qemu-user.")
    ctx.binfmt = ctx.state_dir / "binfmt_misc"
    ctx.binfmt.mkdir(parents=True, exist_ok=True)
    libc = ctypes.CDLL(None, use_errno=True)
    failed = own_binfmt_misc(libc, ctx.binfmt)
    if failed:
        raise Refusal("cannot %s for COROBENCH_WINE_MODE=emulated: %s." % (
            failed, os.strerror(ctypes.get_errno())), "Unset COROBENCH_WINE_MODE, or run on "
            "Linux 6.7 or later with user namespaces allowed.")
    binfmt.write(ctx.binfmt, "register", binfmt.RULE, "register %s for i386 ELF" % binfmt.QEMU)


def namespace_possible(ctx):
    """Whether this kernel gives a user namespace a binfmt_misc of its own: tried in a child."""
    (ctx.state_dir / "binfmt_misc").mkdir(parents=True, exist_ok=True)
    child = os.fork()
    if child == 0:
        try:
            os._exit(own_binfmt_misc(ctypes.CDLL(None, use_errno=True),
                                     ctx.state_dir / "binfmt_misc") is not None)
        finally:
            os._exit(1)
    return os.waitpid(child, 0)[1] == 0


# ------------------------------------------------------------------ starting Wine in the mode

def in_mode(ctx, command):
    """The command as the mode starts 32-bit code: inside a binfmt_misc namespace where forced.
    The process that asks stays outside, where it can see the wineserver's /proc entries (the
    server makes itself undumpable, which hides them from a user namespace)."""
    if ctx.mode == "qemu-namespace":
        return [*ctx.tool, "exec", *map(str, command)]
    return list(map(str, command))


def loader(ctx, bits):
    """Wine's loader for programs of the word size."""
    if bits == 64:
        return [str(ctx.wine64)]
    return [binfmt.QEMU, str(ctx.wine32)] if ctx.mode == "qemu-direct" else [str(ctx.wine32)]


# Gecko and Mono are not packaged, so asking for them only costs time; winedbg would turn a
# failure of the set-up into a long register dump.
SETUP_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"


def wine_env(ctx, overrides=SETUP_OVERRIDES, **extra):
    """The environment of Wine's processes: always the managed prefix, the only one known to
    have its syswow64 half.  QEMU_SET_ENV is set for PE32+ too, because a 64-bit program may
    start a 32-bit one; the literal $LIB lets ld.so pick the 32- or 64-bit helper."""
    env = dict(os.environ, WINEPREFIX=str(ctx.prefix),
               WINEDEBUG=os.environ.get("WINEDEBUG", "-all"), WINEDLLOVERRIDES=overrides)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    if ctx.mode.startswith("qemu"):
        env["QEMU_SET_ENV"] = qemu_set_env(ctx, "LD_PRELOAD=" + ctx.preload)
    env.update(extra)
    return env


def qemu_set_env(ctx, *settings):
    """QEMU_SET_ENV with the settings added.  Started by qemu directly, Wine's loader would
    re-execute itself at once (it looks for a preloader first), and the kernel would run that
    natively: told it has been re-executed already, it goes on under qemu."""
    if ctx.mode == "qemu-direct":
        settings += ("WINELOADERNOEXEC=1",)
    return ",".join(filter(None, [os.environ.get("QEMU_SET_ENV", ""), *settings]))
