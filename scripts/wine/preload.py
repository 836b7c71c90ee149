"""The preload helper (scripts/wine32-preload.c) that 32-bit Wine needs under qemu-i386, built
for both word sizes where ld.so's $LIB finds it."""

import os
import re
import shutil

from wine.context import HELPER, SCRIPTS, Refusal, logged, note, output, step
from wine.modes import in_mode, loader, qemu_set_env

SOURCE = SCRIPTS / "wine32-preload.c"


def traced(ctx, bits, **settings):
    """What ld.so says, in trace mode so that nothing runs, of a program of the word size (Wine's
    32-bit loader as the mode starts it) with the settings in its environment: through
    QEMU_SET_ENV for the 32-bit one, which would otherwise go to qemu-i386's own ld.so."""
    if bits == 64:
        return output("/bin/true", env=dict(os.environ, LD_TRACE_LOADED_OBJECTS="1", **settings),
                      limit=30, merged=True)
    settings = ["%s=%s" % item for item in dict(settings, LD_TRACE_LOADED_OBJECTS="1").items()]
    return output(*in_mode(ctx, loader(ctx, 32)), env=dict(os.environ, QEMU_SET_ENV=qemu_set_env(
        ctx, *settings)), limit=60, merged=True)


def lib_dir_of(ctx, bits):
    """What ld.so expands $LIB to for one word size: Debian uses lib/<multiarch>, others lib,
    lib32 or lib64.  The search path lists hwcaps subdirectories too; the shortest entry is the
    expansion itself."""
    found = sorted(re.findall(r"/@@/[^:\s]*", traced(ctx, bits, LD_DEBUG="libs",
                                                      LD_LIBRARY_PATH="/@@/$LIB")), key=len)
    return found[0][len("/@@/"):] if found else ""


def resolves(ctx, bits):
    """Whether ld.so picks up the helper through a literal $LIB for that word size."""
    text = traced(ctx, bits, LD_PRELOAD=ctx.preload)
    note(ctx, "preload check (%d-bit): %s" % (bits, text))
    return "ERROR" not in text and HELPER in text


def helper_path(ctx, bits):
    return ctx.state_dir / ctx.state.get("lib%d" % bits, "") / HELPER


def up_to_date(path):
    return path.is_file() and path.stat().st_mtime > SOURCE.stat().st_mtime


def built(ctx):
    return all(ctx.state.get("lib%d" % bits) and up_to_date(helper_path(ctx, bits))
               for bits in (32, 64))


def ensure(ctx):
    if not SOURCE.is_file():
        raise Refusal("%s is missing." % SOURCE)
    if not shutil.which("gcc"):
        raise Refusal("gcc is missing.")
    state = ctx.state
    if not (state.get("lib32") and state.get("lib64")):
        state["lib64"], state["lib32"] = lib_dir_of(ctx, 64), lib_dir_of(ctx, 32)
        if not state["lib32"] or not state["lib64"] or state["lib32"] == state["lib64"]:
            raise Refusal(
                "could not tell what $LIB expands to for 32- and 64-bit programs (got '%s' and "
                "'%s')." % (state["lib32"], state["lib64"]),
                "Without distinct directories the 64-bit processes would try to preload the "
                "32-bit helper.")
    for bits in (32, 64):
        path = helper_path(ctx, bits)
        if up_to_date(path):
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        tmp = path.with_name(HELPER + ".tmp")
        if logged(ctx, 120, ["gcc", "-m%d" % bits, "-O2", "-Wall", "-shared", "-fPIC", "-o", tmp,
                             SOURCE]) != 0:
            raise Refusal("building the %d-bit preload library from %s failed."
                          % (bits, SOURCE), "gcc-multilib provides the -m32 runtime.")
        tmp.replace(path)
        step(ctx, "built %s/%s" % (state["lib%d" % bits], HELPER))
    if not (resolves(ctx, 32) and resolves(ctx, 64)):
        raise Refusal("ld.so does not pick up %s (expected %s and %s)."
                      % (ctx.preload, state["lib32"], state["lib64"]))
