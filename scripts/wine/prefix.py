"""The set-up: the Wine prefix with its 32-bit half where 32-bit programs need it, its server,
and what the machine and the mode need first; and whether all that is ready as it is."""

import fcntl
import os
import shutil
import subprocess

from wine import binfmt, machine, preload
from wine.context import (MODES, Refusal, check_setting, check_state, flock, load_state, logged,
                          note, save_state, say, step)
from wine.modes import MODE_TEXT, choose_mode, describe, in_mode, loader, wine_env
from wine.probe import probe_file
from wine.server import ensure_server, server_alive, stop_server, users_lock


def make_prefix(ctx, need):
    if not users_lock(ctx, shared=False, wait=ctx.lock_wait):
        raise Refusal("programs of another run have been using %s for more than %d s, and the "
                      "prefix must be made anew under them." % (ctx.state_dir, ctx.lock_wait),
                      "Run again once they have finished.")
    prefix = ctx.prefix
    say(ctx, "creating the Wine prefix %s (about 20 s)" % prefix)
    stop_server(ctx)
    ctx.state.update(server_pid=None, server_dir=None)
    shutil.rmtree(prefix, ignore_errors=True)
    # wineboot starts syswow64's rundll32 to make the 32-bit half whenever the 32-bit loader is
    # installed.  Under qemu without the preload helper that alone takes minutes, which programs
    # of 64 bits must not wait for: qemu-i386 stops at once on an unknown CPU model, and
    # wineboot goes on without that half (on a kernel that runs i386 code, qemu is not involved
    # and the half is made as usual).
    env = wine_env(ctx, **({"QEMU_CPU": "none-for-64-bit-only"} if need == 64 else {}))
    if logged(ctx, 600, in_mode(ctx, [ctx.wine64, "wineboot", "--init"]), env) != 0:
        raise Refusal("'wine64 wineboot --init' failed or timed out after 600 s.")
    # Let that (non-persistent) server write the registry and exit, so that the prefix on disk is
    # complete before it is marked ready.
    logged(ctx, 120, [ctx.wineserver, "-w"], env) == 0 or logged(
        ctx, 30, [ctx.wineserver, "-k"], env)
    step(ctx, "created %s with wine64 wineboot --init" % prefix)
    if not (prefix / "system.reg").is_file() or not (
            prefix / "drive_c/windows/system32/kernel32.dll").is_file():
        raise Refusal("wineboot finished but %s lacks system.reg or the 64-bit system32 files."
                      % prefix)
    if need == 32 and not (prefix / "drive_c/windows/syswow64/kernel32.dll").is_file():
        raise Refusal("wineboot finished but %s lacks the 32-bit syswow64 files." % prefix)
    (prefix / ".corobench-ready").touch()


def ensure_prefix32(ctx):
    """A prefix made for 64-bit programs alone has an empty syswow64 (wineboot could not start
    the 32-bit loader), and 'wineboot --update' does not fill it: the 32-bit loader then stops at
    "could not load kernel32.dll".  So such a prefix is made again, now with its 32-bit half."""
    if not (ctx.prefix / "drive_c/windows/syswow64/kernel32.dll").is_file():
        say(ctx, "the prefix was made for 64-bit programs only; making it again with its 32-bit "
            "half")
        make_prefix(ctx, 32)
    ensure_server(ctx)
    status = logged(ctx, 300, in_mode(ctx, loader(ctx, 32) + ["cmd", "/c", "exit", "7"]),
                    wine_env(ctx))
    if status != 7:
        raise Refusal("the 32-bit loader (%s) could not run syswow64 cmd.exe in %s (exit status "
                      "%s, expected 7)." % (" ".join(loader(ctx, 32)), ctx.prefix,
                                            "none after 300 s" if status is None else status))
    step(ctx, "ran 32-bit cmd.exe")
    (ctx.prefix / ".corobench-ready32").touch()


def ready(ctx, need):
    """Whether programs of the given word size can run as things are.  Cheap enough to run
    before every program: no locks, no processes.  32-bit programs need the set-up made under
    the current COROBENCH_WINE_MODE, so a change of the setting sets up again."""
    state = load_state(ctx)
    # Wine runs a prefix for its owner alone.
    if (ctx.setting not in MODES or not ctx.state_dir.is_dir()
            or ctx.state_dir.stat().st_uid != os.geteuid() or not os.access(ctx.wine64, os.X_OK)
            or not (ctx.prefix / ".corobench-ready").is_file()):
        return False
    if need == 32:
        if (state.get("requested") != ctx.setting or not os.access(ctx.wine32, os.X_OK)
                or not (ctx.prefix / ".corobench-ready32").is_file()):
            return False
        emulated = lambda: os.access(binfmt.QEMU, os.X_OK) and preload.built(ctx)
        ready32 = {"native": lambda: True,
                   "qemu": lambda: binfmt.enabled(ctx.binfmt) and preload.built(ctx),
                   "qemu-namespace": emulated, "qemu-direct": emulated}
        if not ready32.get(state.get("mode"), lambda: False)():
            return False
    return server_alive(ctx)


def say_ready(ctx, need):
    if need == 32:
        say(ctx, "ready: 32-bit code runs %s, prefix %s, wineserver pid %s"
            % (describe(ctx.state.get("mode")), ctx.prefix, ctx.state.get("server_pid")))
    else:
        say(ctx, "ready for 64-bit programs: prefix %s, wineserver pid %s"
            % (ctx.prefix, ctx.state.get("server_pid")))


def setup(ctx, need):
    if ready(ctx, need):
        say_ready(ctx, need)
        return
    check_state(ctx)
    (ctx.state_dir / "probe").mkdir(parents=True, exist_ok=True)
    lock = os.open(ctx.state_dir / ".lock", os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC,
                   0o644)
    if not flock(lock, fcntl.LOCK_EX, ctx.lock_wait):
        raise Refusal("another setup held %s/.lock for more than %d s."
                      % (ctx.state_dir, ctx.lock_wait))
    # Whoever held the lock may have finished the job meanwhile.
    if ready(ctx, need):
        return
    note(ctx, "setup started (pid %d) for %d-bit programs" % (os.getpid(), need))
    if need == 32:
        ctx.mode = choose_mode(ctx)
        if MODE_TEXT[ctx.mode][1]:
            step(ctx, MODE_TEXT[ctx.mode][1])
    else:
        check_setting(ctx)
    check_state(ctx, ctx.mode)
    # Packages, the i386 architecture and binfmt_misc, as root or through sudo, each change said
    # on stderr and recorded for undo.
    if machine.needed(ctx, need, ctx.mode):
        machine.as_root(ctx, "machine", machine.change, need, ctx.mode)
    if ctx.mode.startswith("qemu"):
        if ctx.mode == "qemu-namespace" and subprocess.run(
                in_mode(ctx, [probe_file(ctx, "binfmt")])).returncode != 42:
            raise Refusal("a static i386 test program does not run through the binfmt_misc of "
                          "a user namespace and %s." % binfmt.QEMU)
        preload.ensure(ctx)
    if not ((ctx.prefix / ".corobench-ready").is_file() and (ctx.prefix / "system.reg").is_file()):
        make_prefix(ctx, need)
    ensure_server(ctx)
    if need == 32:
        ensure_prefix32(ctx)
        ctx.state.update(mode=ctx.mode, requested=ctx.setting)
    save_state(ctx)
    say_ready(ctx, need)
