"""Runs one Windows program for scripts/wine-run, and tells truly how it ended:

    wine_run.py SERVER_PID SERVER_DIR PROGRAM -- LOADER... PROGRAM [ARGS...]

The program's stdin, stdout and stderr pass through untouched, and so does its exit status when
it ended by itself. When it did not, the status is a failure with one line on stderr saying what
happened: 128 + N where it was killed by signal N, and 123 where its wineserver (the one given,
which setup-wine.sh started) ended while it ran: Wine then ends the program with status 0, or
lets it run on without its server, so whatever status it has is not the program's own.

wine-run execs this with the state directory's lock held shared on a descriptor, which this
process keeps until the program has ended; the program itself does not inherit it, since Wine
starts processes (a server, services) that would keep it for ever."""

import os
import signal
import subprocess
import sys

SERVER_LOST = 123


def without_debugger(overrides):
    """WINEDLLOVERRIDES with Wine's debugger off whatever it said: started on a crash, winedbg
    dumps its report on the program's stdout, and under qemu-i386 it hangs until the caller's
    timeout. Without it the process ends with the exception code, as on Windows without a
    debugger."""
    kept = []
    for entry in filter(None, overrides.split(";")):
        names, equals, how = entry.partition("=")
        others = [name for name in names.split(",")
                  if name.strip().lower() not in ("winedbg", "winedbg.exe")]
        if others:
            kept.append(",".join(others) + equals + how)
    return ";".join(kept + ["winedbg.exe=d"])


def server_alive(pid, directory):
    """The server process is there still and is the same one: its working directory is the
    server directory named after the prefix's inode."""
    try:
        return os.path.samefile("/proc/%s/cwd" % pid, directory)
    except OSError:
        return False


def main(argv):
    pid, directory, program = argv[:3]
    command = argv[4:]
    env = dict(os.environ, WINEDLLOVERRIDES=without_debugger(os.environ.get("WINEDLLOVERRIDES",
                                                                             "")))
    try:
        child = subprocess.Popen(command, env=env)
    except OSError as e:
        print("wine-run: cannot start %s: %s" % (command[0], e.strerror), file=sys.stderr)
        return 126
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, lambda number, frame: child.send_signal(number))
    status = child.wait()
    if status < 0:
        print("wine-run: %s was killed by signal %d (%s)"
              % (program, -status, signal.Signals(-status).name), file=sys.stderr)
        return 128 - status
    if not server_alive(pid, directory):
        print("wine-run: the wineserver (pid %s) ended while %s ran, so its exit status %d is "
              "not the program's own; counted as a failure (%d)"
              % (pid, program, status, SERVER_LOST), file=sys.stderr)
        return SERVER_LOST
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
