"""Running programs: a Windows program with the loader its PE header asks for (wine-run), the
self-check, the mode, and a Linux command whose 32-bit programs run as the mode runs them."""

import os
import signal
import struct
import subprocess
import sys
import time

from wine.context import Refusal, check_state
from wine.modes import choose_mode, describe, enter_namespace, in_mode, loader, wine_env
from wine.prefix import ready
from wine.server import release_users, server_alive, users_lock

# The status of a program whose wineserver ended while it ran.
SERVER_LOST = 123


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


def quit_run(text):
    print("wine-run: " + text, file=sys.stderr)
    return 125


def prepare(ctx, need, what):
    """Sets up what programs of the word size need unless it is there, and the mode for running
    them.  Ready is checked with the users lock held, so that no stop comes between the check and
    the program; the set-up runs without it, since making a prefix waits for its users."""
    for attempt in range(4):
        if (ctx.state_dir.is_dir() and users_lock(ctx, shared=True, wait=ctx.lock_wait)
                and ready(ctx, need)):
            ctx.mode = ctx.state.get("mode") or ""
            return
        release_users(ctx)
        if attempt == 3:
            raise SystemExit(quit_run("the wineserver of %s was stopped three times right after "
                                      "it was started; not running %s." % (ctx.state_dir, what)))
        # Its stdout is not ours to use: the program's output follows.
        if subprocess.run([*ctx.tool, "setup", "--quiet", *(["--64"] if need == 64 else [])],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode:
            raise SystemExit(quit_run("Wine is not usable here (see above); not running %s."
                                      % what))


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


def run_env(ctx):
    return wine_env(ctx, without_debugger(os.environ.get("WINEDLLOVERRIDES", "")))


def run(ctx, program, *args):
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
    prepare(ctx, bits, program)
    server = ctx.state["server_pid"], ctx.state["server_dir"]
    try:
        child = subprocess.Popen(in_mode(ctx, loader(ctx, bits) + [program, *args]),
                                 env=run_env(ctx))
    except OSError as e:
        print("wine-run: cannot start %s: %s" % (loader(ctx, bits)[0], e.strerror),
              file=sys.stderr)
        return 126
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, lambda number, frame: child.send_signal(number))
    status = child.wait()
    if status < 0:
        print("wine-run: %s was killed by signal %d (%s)"
              % (program, -status, signal.Signals(-status).name), file=sys.stderr)
        return 128 - status
    if not server_alive(ctx, *server):
        print("wine-run: the wineserver (pid %s) ended while %s ran, so its exit status %d is not "
              "the program's own; counted as a failure (%d)"
              % (server[0], program, status, SERVER_LOST), file=sys.stderr)
        return SERVER_LOST
    return status


def check(ctx, which="both"):
    """The self-check of the loader for 32- or 64-bit programs, or both."""
    prepare(ctx, 64 if which == "64" else 32, "the self-check")
    print("state directory: %s" % ctx.state_dir)
    if which != "64":
        print("32-bit code: %s" % describe(ctx.mode))
        if ctx.mode.startswith("qemu"):
            print("preload helper: %s ($LIB = %s / %s)" % (ctx.preload, ctx.state["lib32"],
                                                           ctx.state["lib64"]))
    print("prefix: %s, wineserver pid %s (%s)" % (ctx.prefix, ctx.state["server_pid"],
                                                  ctx.state["server_dir"]))
    passed = True
    for bits in [int(which)] if which != "both" else [64, 32]:
        started = time.monotonic()
        try:
            done = subprocess.run(
                in_mode(ctx, loader(ctx, bits) + ["cmd", "/c", "echo ok& exit 7"]),
                env=run_env(ctx), stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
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


def print_mode(ctx):
    prepare(ctx, 32, "the 32-bit set-up")
    print("native" if ctx.mode == "native" else "emulated")
    return 0


def exec_command(ctx, *command):
    """Runs a Linux command, and the 32-bit programs it starts as COROBENCH_WINE_MODE starts them
    on this kernel: forced where the kernel runs them itself, in a namespace whose binfmt_misc
    hands them to qemu-i386 as a kernel without 32-bit support does."""
    check_state(ctx)
    ctx.mode = choose_mode(ctx)
    if ctx.mode == "qemu-direct":
        raise Refusal("this kernel gives no user namespace a binfmt_misc (Linux 6.7 does), so "
                      "COROBENCH_WINE_MODE=emulated cannot start other programs under qemu-i386.")
    if ctx.mode == "qemu-namespace":
        enter_namespace(ctx)
    os.execvp(command[0], command)
