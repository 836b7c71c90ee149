"""A stand-in machine for the Wine tool (scripts/wine, as scripts/setup-wine.sh and
scripts/wine-run): its own state directory, binfmt_misc directory, lock and Wine binaries, and
commands (id, sudo, dpkg, dpkg-query, apt-get, mount) that come first on PATH and record what they
were asked to do. Nothing here touches the real machine.

The tool takes the stand-in's places from its Context record: in this process through
Sandbox.context, and in the tool's own processes through a copy of the two wrappers beside a
launcher that fills the record from the sandbox's settings.json and plays the user FAKE_UID says
for what only root may do."""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path
from unittest import mock

REPO = Path(__file__).resolve().parents[2]
SCRIPTS = REPO / "scripts"
sys.path.insert(0, str(SCRIPTS))

from wine import context  # noqa: E402

# The launcher of the tool that the sandbox's copies of the wrappers start, as scripts/wine.
LAUNCHER = """import sys
sys.path[0] = %r
from tests.scripts.sandbox import launch
launch(__file__)
""" % str(REPO)


def on_stand_in(ctx, settings):
    """The tool's Context with the stand-in machine's places."""
    for name, value in settings.items():
        setattr(ctx, name, Path(value) if isinstance(value, str) else value)
    return ctx


def launch(launcher):
    """Runs the tool as scripts/wine does, on the stand-in machine that the launcher is in."""
    from wine import machine
    from wine.__main__ import main
    here = Path(launcher).resolve().parent
    ctx = on_stand_in(context.from_environment(),
                      json.loads((here.parents[1] / "settings.json").read_text()))
    ctx.tool = [sys.executable, str(here)]
    machine.running_as_root = lambda: os.environ.get("FAKE_UID") == "0"
    sys.exit(main(sys.argv[1:], ctx))


# Package names the fake dpkg-query reports as installed are lines of db; apt-get install adds
# to it and apt-get remove takes from it (apt-get -s remove plans to remove just what it is
# given). Without a package, dpkg-query lists them all.
COMMANDS = {
    "id": 'echo "$FAKE_UID"\n',
    "sudo": "exit 1\n",
    "mount": 'echo "mount $*" >>"$FAKE_CALLS"\nexit 32\n',
    "dpkg-query": 'for p; do :; done\n'
                  'case $p in -*)\n'
                  '  case $p in *Status*) sed "s/$/ installed/" "$FAKE_ROOT/db" ;;\n'
                  '  *) cat "$FAKE_ROOT/db" ;; esac\n'
                  '  exit 0 ;;\n'
                  'esac\n'
                  'grep -qxF -- "$p" "$FAKE_ROOT/db" || exit 0\n'
                  'case $* in *db:Status*) echo installed ;; *) echo install ok installed ;; esac\n'
                  'exit 0\n',
    "dpkg": 'case $1 in\n'
            '  --print-architecture) echo amd64 ;;\n'
            '  --print-foreign-architectures) cat "$FAKE_ROOT/foreign" ;;\n'
            '  --add-architecture) echo "dpkg $*" >>"$FAKE_CALLS"; echo "$2" >>"$FAKE_ROOT/foreign" ;;\n'
            '  --remove-architecture) echo "dpkg $*" >>"$FAKE_CALLS"\n'
            '    grep -vxF -- "$2" "$FAKE_ROOT/foreign" >"$FAKE_ROOT/foreign.new"\n'
            '    mv "$FAKE_ROOT/foreign.new" "$FAKE_ROOT/foreign" ;;\n'
            'esac\n',
    "apt-get": 'echo "apt-get $*" >>"$FAKE_CALLS"\n'
               'seen= sim=\n'
               'for a; do\n'
               '  case $seen/$a in\n'
               '    */-*) ;;\n'
               '    install/*) echo "$a" >>"$FAKE_ROOT/db" ;;\n'
               '    plan/*) echo "Remv $a [1.0]"\n'
               '      [ -n "$FAKE_ALSO_REMOVES" ] && echo "Remv $FAKE_ALSO_REMOVES [2.0]" ;;\n'
               '    remove/*) grep -vxF -- "$a" "$FAKE_ROOT/db" >"$FAKE_ROOT/db.new"\n'
               '      mv "$FAKE_ROOT/db.new" "$FAKE_ROOT/db" ;;\n'
               '  esac\n'
               '  case $sim/$a in */install | /remove) seen=$a ;; -s/remove) seen=plan ;; esac\n'
               '  [ "$a" = -s ] && sim=-s\n'
               'done\n'
               'exit 0\n',
}


def write_script(path, body):
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class Sandbox:
    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="corobench-setup-test-")
        self.root = Path(self._tmp.name)
        self.state = self.root / "state"
        self.bin = self.root / "bin"
        self.wine = self.root / "wine"
        self.binfmt = self.root / "binfmt_misc"
        self.calls = self.root / "calls"
        for d in (self.state, self.bin, self.wine, self.binfmt):
            d.mkdir()
        for name in ("db", "foreign", "calls"):
            (self.root / name).write_text("")
        for name, body in COMMANDS.items():
            write_script(self.bin / name, body)
        for name in ("wine", "wine64", "wineserver"):
            write_script(self.wine / name, "exit 0\n")
        self.uid = 0
        self.lock = self.root / "machine" / "setup.lock"
        self.lock_wait = 5
        self.server_wait = 30
        self.scripts = self.root / "scripts"
        (self.scripts / "wine").mkdir(parents=True)
        for name in ("setup-wine.sh", "wine-run"):
            shutil.copy2(SCRIPTS / name, self.scripts / name)
        (self.scripts / "wine" / "__main__.py").write_text(LAUNCHER)

    def close(self):
        self._tmp.cleanup()

    def install(self, *packages):
        with open(self.root / "db", "a") as db:
            db.writelines(p + "\n" for p in packages)

    def kernel_runs_i386(self, yes, probe="i386-native-exit42"):
        """Stands in for the kernel's answer to a static i386 probe, which the set-up keeps:
        status 42, or an executable the kernel cannot execute ("Exec format error")."""
        (self.state / "probe").mkdir(exist_ok=True)
        if yes:
            write_script(self.state / "probe" / probe, "exit 42\n")
        else:
            write_script(self.state / "probe" / probe, "")
            (self.state / "probe" / probe).write_text("no i386 program here\n")

    def binfmt_runs_i386(self, yes):
        """Whether i386 programs run through the binfmt_misc entry, as the probe finds it."""
        self.kernel_runs_i386(yes, "i386-exit42")

    def binfmt_mounted(self):
        (self.binfmt / "register").write_text("")

    def recorded(self):
        return self.calls.read_text()

    def settings(self):
        """What the tool's Context takes from the stand-in machine."""
        return {"wine_bin": str(self.wine), "binfmt": str(self.binfmt), "lock": str(self.lock),
                "lock_wait": self.lock_wait, "server_wait": self.server_wait}

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("COROBENCH_", "QEMU_", "WINE"))}
        env.update({
            "PATH": "%s:%s" % (self.bin, env.get("PATH", "/usr/bin:/bin")),
            "FAKE_ROOT": str(self.root),
            "FAKE_CALLS": str(self.calls),
            "FAKE_UID": str(self.uid),
            "COROBENCH_WINE_DIR": str(self.state),
        })
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def context(self, **env):
        """The tool's Context in this process, as the environment given makes it, on the
        stand-in machine."""
        with mock.patch.dict(os.environ, self.env(**env), clear=True):
            return on_stand_in(context.from_environment(), self.settings())

    def command(self, command, **env):
        (self.root / "settings.json").write_text(json.dumps(self.settings()))
        return subprocess.run(command, env=self.env(**env), capture_output=True, text=True,
                              timeout=120)

    def run(self, *args, **env):
        """scripts/setup-wine.sh itself."""
        return self.command(["bash", str(self.scripts / "setup-wine.sh"), *args], **env)

    def wine_run(self, *args, **env):
        """scripts/wine-run itself."""
        return self.command(["bash", str(self.scripts / "wine-run"), *args], **env)

    def tool(self, *args, **env):
        """The tool with a verb."""
        return self.command(["/usr/bin/python3", str(self.scripts / "wine"), *args], **env)

    def copy_program(self, source, name):
        target = self.root / name
        shutil.copy(source, target)
        return target
