"""The prefix's persistent wineserver: found, started, stopped with what is left of an earlier
one, and the users lock that keeps a stop from ending another run's programs."""

import fcntl
import os
import signal
import subprocess
import time
from pathlib import Path

from wine.binfmt import QEMU
from wine.context import (Refusal, announce, check_state, flock, load_state, logged, save_state,
                          say, step)
from wine.modes import wine_env


def server_tag(ctx):
    """wineserver runs with its working directory in server-<dev>-<inode> of the prefix,
    whatever temporary directory the Wine build chooses."""
    info = ctx.prefix.stat()
    return "server-%x-%x" % (info.st_dev, info.st_ino)


def find_server(ctx):
    """The running wineserver of the prefix, as state's server_pid and server_dir."""
    try:
        tag = server_tag(ctx)
    except OSError:
        return False
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if Path("/proc", pid, "comm").read_text().startswith("wineserver"):
                cwd = os.readlink(Path("/proc", pid, "cwd"))
                if os.path.basename(cwd) == tag:
                    ctx.state.update(server_pid=int(pid), server_dir=cwd)
                    return True
        except OSError:
            pass
    return False


def server_alive(ctx, pid=None, directory=None):
    """The server process is there still and is the same one: its working directory is the
    server directory named after the prefix's inode."""
    try:
        return os.path.samefile("/proc/%s/cwd" % (pid or ctx.state.get("server_pid") or "none"),
                                directory or ctx.state.get("server_dir") or "/nonexistent")
    except OSError:
        return False


def ensure_server(ctx):
    if server_alive(ctx) or find_server(ctx):
        return
    if logged(ctx, 60, [ctx.wineserver, "-p"], wine_env(ctx)) != 0:
        raise Refusal("starting '%s -p' for %s failed." % (ctx.wineserver, ctx.prefix))
    # 'wineserver -p' returns as soon as the server has forked, while the server may still be in
    # the prefix rather than in its server directory, where find_server recognises it.
    deadline = time.monotonic() + ctx.server_wait
    while not find_server(ctx):
        if time.monotonic() > deadline:
            raise Refusal(
                "'%s -p' returned, but no wineserver of %s had settled in its server directory "
                "%d s later." % (ctx.wineserver, ctx.prefix, ctx.server_wait),
                "See whether a wineserver runs at all (ps -C wineserver64) and what %s says."
                % ctx.log)
        time.sleep(0.1)
    # The first client of a new server boots the session and starts services.exe and friends,
    # which inherit its stdio and stay; doing that here with /dev/null keeps them off a test's
    # pipes.
    if logged(ctx, 120, [ctx.wine64, "cmd", "/c", "exit", "0"], wine_env(ctx)) != 0:
        raise Refusal("starting the Wine session (wine64 cmd /c exit 0) failed.")
    step(ctx, "started wineserver %d" % ctx.state["server_pid"])


def users_lock(ctx, shared, wait):
    """Every run of programs holds .users.lock shared while they run; stopping the server or
    making the prefix anew takes it exclusively, so that neither ends another run's programs.
    Read-only where another user made the file: flock needs no write access."""
    if "users" not in ctx.held:
        path = ctx.state_dir / ".users.lock"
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
        ctx.held["users"] = fd
    return True


def release_users(ctx):
    if "users" in ctx.held:
        os.close(ctx.held.pop("users"))


def stop_server(ctx):
    """'wineserver -k' for the prefix, then whatever is left of the prefix's Wine: a server
    whose prefix was removed under it (wineserver -k finds servers by the prefix's inode), or
    the processes of a server that was killed, which wait for it for ever."""
    if ctx.prefix.is_dir():
        try:
            subprocess.run([str(ctx.wineserver), "-k"], env=wine_env(ctx),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        except subprocess.TimeoutExpired:
            pass
    wanted = b"WINEPREFIX=" + os.fsencode(ctx.prefix)
    wine, qemu = os.path.realpath(ctx.wine_bin), os.path.realpath(QEMU)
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
                 "killed, or the prefix removed under it)" % (len(pids), ctx.prefix))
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
                      % (ctx.prefix, " ".join(map(str, pids))))


def alive(pid):
    """A process that has not ended (a zombie whose parent has not reaped it has)."""
    try:
        return Path("/proc/%d/stat" % pid).read_text().rsplit(") ", 1)[1][:1] != "Z"
    except OSError:
        return False


def stop(ctx):
    if ctx.state_dir.is_dir():
        check_state(ctx)
        if not users_lock(ctx, shared=False, wait=0):
            say(ctx, "left the wineserver of %s running: another run's programs are using %s "
                "(they hold %s/.users.lock)" % (ctx.prefix, ctx.state_dir, ctx.state_dir))
            return
    load_state(ctx)
    stop_server(ctx)
    if (ctx.state_dir / "state.json").is_file():
        ctx.state.update(server_pid=None, server_dir=None)
        save_state(ctx)
