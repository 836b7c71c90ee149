"""A stand-in machine for the Wine tool (scripts/wine.py, as scripts/setup-wine.sh): its own state directory, binfmt_misc directory,
lock and Wine binaries, and commands (id, sudo, dpkg, dpkg-query, apt-get, mount) that come
first on PATH and record what they were asked to do. Nothing here touches the real machine."""

import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SETUP = REPO / "scripts" / "setup-wine.sh"
TOOLS = REPO / "scripts" / "wine.py"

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

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("COROBENCH_", "QEMU_", "WINE"))}
        env.update({
            "PATH": "%s:%s" % (self.bin, env.get("PATH", "/usr/bin:/bin")),
            "FAKE_ROOT": str(self.root),
            "FAKE_CALLS": str(self.calls),
            "FAKE_UID": str(self.uid),
            "COROBENCH_WINE_DIR": str(self.state),
            "COROBENCH_WINE_BIN_DIR": str(self.wine),
            "COROBENCH_BINFMT_DIR": str(self.binfmt),
            "COROBENCH_WINE_LOCK": str(self.lock),
            "COROBENCH_WINE_LOCK_TIMEOUT": "5",
        })
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def run(self, *args, **env):
        """scripts/setup-wine.sh itself."""
        return subprocess.run(["bash", str(SETUP), *args], env=self.env(**env),
                              capture_output=True, text=True, timeout=120)

    def tool(self, *args, **env):
        """scripts/wine.py with a verb."""
        return subprocess.run(["/usr/bin/python3", str(TOOLS), *args], env=self.env(**env),
                              capture_output=True, text=True, timeout=120)

    def call(self, code, **env):
        """Python code with the tool imported as `wine`; a refusal is said as the tool says it,
        with status 1."""
        script = ("import sys; sys.path.insert(0, %r); import wine\n"
                  "try:\n%s\nexcept wine.Refusal as refusal:\n"
                  "    sys.exit(print(wine.diagnosis(refusal), file=sys.stderr) or 1)\n"
                  % (str(TOOLS.parent), "".join("    %s\n" % line for line in code.splitlines())))
        return subprocess.run(["/usr/bin/python3", "-c", script], env=self.env(**env),
                              capture_output=True, text=True, timeout=120)

    def copy_program(self, source, name):
        target = self.root / name
        shutil.copy(source, target)
        return target
