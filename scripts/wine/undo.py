"""scripts/setup-wine.sh --undo: reverts the recorded machine-wide changes that are still as the
set-up left them, and nothing else."""

import os
import re
import subprocess

from wine import binfmt
from wine.context import UNDO, Refusal, announce, output
from wine.machine import installed, load_record, open_lock, save_record


def undo_binfmt(ctx, kind, value):
    entry = binfmt.ENTRY
    if kind == "binfmt-registered":
        lines = binfmt.entry_lines(ctx.binfmt)
        if lines is None:
            announce("the binfmt entry %s is gone already (binfmt_misc forgets entries at a "
                     "reboot)" % entry)
        elif "interpreter %s" % value in lines:
            binfmt.write(ctx.binfmt, entry, "-1", "remove the binfmt entry %s" % entry)
            announce("removed the binfmt entry %s" % entry)
        else:
            announce("left the binfmt entry %s: it is no longer the one the set-up registered "
                     "(%s)" % (entry, "; ".join(lines[1:])))
    elif kind == "binfmt-enabled":
        if (binfmt.entry_lines(ctx.binfmt, value) or [])[:1] == ["enabled"]:
            binfmt.write(ctx.binfmt, value, "0", "disable the binfmt entry %s" % value)
            announce("disabled the binfmt entry %s again" % value)
    elif kind == "binfmt-removed":
        name = value.split(":")[1]
        if binfmt.entry_lines(ctx.binfmt, name) is None and (ctx.binfmt / "register").exists():
            binfmt.write(ctx.binfmt, "register", value, "register the binfmt entry %s again"
                         % name)
            announce("registered again the binfmt entry %s that the set-up had replaced" % name)
    else:  # mount
        others = [p.name for p in ctx.binfmt.iterdir() if p.name not in ("register", "status")]
        if others:
            announce("left binfmt_misc mounted at %s: it holds entries now (%s)"
                     % (value, " ".join(others)))
        elif subprocess.run(["umount", value]).returncode == 0:
            announce("unmounted binfmt_misc from %s" % value)
    # Whatever is left of them goes with the next reboot.
    return True


def undo_packages(present):
    present = [p for p in present if installed(p)]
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


def undo_architecture(architecture):
    if architecture not in output("dpkg", "--print-foreign-architectures").split():
        return True
    left = [line for line in output("dpkg-query", "-W", "-f=${binary:Package}\n").split()
            if line.endswith(":" + architecture)]
    if left:
        announce("left the %s architecture: %d of its packages are installed (%s)"
                 % (architecture, len(left), " ".join(left[:5]) + (" ..." if len(left) > 5
                                                                    else "")))
        return False
    if subprocess.run(["dpkg", "--remove-architecture", architecture]).returncode:
        announce("'dpkg --remove-architecture %s' failed" % architecture)
        return False
    announce("removed the %s architecture from dpkg" % architecture)
    return True


def undo_change(ctx, change):
    """Reverts one recorded change if it is still as the set-up left it; returns whether the
    record can forget it."""
    kind, value = change["kind"], change["value"]
    if kind in ("binfmt-registered", "binfmt-enabled", "binfmt-removed", "mount"):
        return undo_binfmt(ctx, kind, value)
    if kind == "packages":
        return undo_packages(value)
    if kind == "architecture":
        return undo_architecture(value)
    announce("left a change of a kind this tool does not know: %s" % change)
    return False


def undo(ctx):
    take = open_lock(ctx)
    left = [change for change in reversed(load_record(ctx)) if not undo_change(ctx, change)]
    save_record(ctx, list(reversed(left)))
    os.close(take)
    if left:
        raise Refusal("%d machine-wide changes were left in place (see above)." % len(left),
                      "They stay in %s; run '%s' again once that is settled." % (ctx.record, UNDO))
    ctx.record.unlink()
