"""corobench's Windows programs under Wine: one tool, a verb per job.

    python3 scripts/wine setup [--64] [--quiet]  set up what the programs need (--64: what 64-bit
                                                 ones need)
    python3 scripts/wine run PROGRAM [ARGS...]   run a Windows program with the loader its PE
                                                 header asks for
    python3 scripts/wine check [32|64]           self-check of the loader for 32- or 64-bit
                                                 programs (both)
    python3 scripts/wine mode                    set up the 32-bit part, then print native or
                                                 emulated
    python3 scripts/wine stop                    stop the prefix's wineserver unless another run's
                                                 programs use it, and what is left of an earlier one
    python3 scripts/wine undo                    revert the machine-wide changes the set-up made
    python3 scripts/wine exec COMMAND...         run a command whose 32-bit programs run as the
                                                 mode runs them

scripts/setup-wine.sh and scripts/wine-run are this tool under the names that the Makefile,
CMake and the report call. The state lives in ${COROBENCH_WINE_DIR:-<repo>/build/wine}, and
COROBENCH_WINE_MODE (auto, native or emulated) chooses how 32-bit programs run; docs/wine.md
tells the rest. A refusal is one line on stderr, its cause and what to do.
"""

import inspect
import os
import sys

if not __package__:
    # Started as 'python3 scripts/wine': the package is found from scripts/, and the package's
    # own directory leaves the path, where its modules would pass for top-level ones.
    sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from wine import context, machine, prefix, run, server, undo  # noqa: E402
from wine.context import Refusal, announce, diagnosis  # noqa: E402


def usage():
    print("usage: wine setup [--64] [--quiet] | run PROGRAM [ARGS...] | check [32|64] | mode "
          "| stop | undo | exec COMMAND...", file=sys.stderr)
    return 2


def setup_verb(ctx, *options):
    if set(options) - {"--64", "--quiet", "-q"}:
        return usage()
    ctx.quiet = "--quiet" in options or "-q" in options
    prefix.setup(ctx, 64 if "--64" in options else 32)
    return 0


def check_verb(ctx, which="both"):
    return run.check(ctx, which) if which in ("32", "64", "both") else usage()


def exec_verb(ctx, *command):
    return run.exec_command(ctx, *command) if command else usage()


def undo_verb(ctx):
    if not ctx.record.exists():
        announce("no machine-wide change of the set-up is recorded in %s: nothing to undo"
                 % ctx.record)
        return 0
    return machine.as_root(ctx, "undo", undo.undo)


# 'machine' is what the set-up runs as root through sudo; it answers on stdout.
VERBS = {"setup": setup_verb, "run": run.run, "check": check_verb, "mode": run.print_mode,
         "stop": server.stop, "undo": undo_verb, "exec": exec_verb, "machine": machine.change}


def main(argv, ctx):
    if not argv or argv[0] not in VERBS:
        return usage()
    verb, args = argv[0], argv[1:]
    try:
        inspect.signature(VERBS[verb]).bind(ctx, *args)
    except TypeError:
        return usage()
    try:
        return VERBS[verb](ctx, *args) or 0
    except Refusal as refusal:
        if verb == "machine":
            # For the set-up that asked through sudo: the cause and the remedy, on stdout.
            print("%s\t%s" % (refusal.cause, refusal.remedy))
        else:
            print(diagnosis(ctx, refusal), file=sys.stderr)
        return 125 if verb in ("run", "check", "mode") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], context.from_environment()))
