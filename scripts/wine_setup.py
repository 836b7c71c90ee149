"""What scripts/setup-wine.sh decides and changes machine-wide, each concern a group of plain
functions: the state directory, the i386 probes, the machine-wide steps (Debian packages and
the i386 architecture, binfmt_misc and its qemu-i386 entry) under a lock that cannot be turned
against root, with a record of every change for --undo, and ending the Wine processes of a
prefix. setup-wine.sh calls it as

    wine_setup.py check-state STATE [MODE]
    wine_setup.py probe native|binfmt PATH
    wine_setup.py machine NEED MODE STATE
    wine_setup.py undo
    wine_setup.py stop PREFIX

On a refusal it prints one line, the cause and what to do separated by a tab, on standard output
for setup-wine.sh to pass on as its diagnosis, and exits 1. Machine-wide changes are announced on standard error
as they are made. COROBENCH_WINE_LOCK (the lock, whose directory also keeps the record),
COROBENCH_BINFMT_DIR and COROBENCH_WINE_BIN_DIR exist for the tests."""

import errno
import fcntl
import json
import os
import pwd
import re
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

LOCK = Path(os.environ.get("COROBENCH_WINE_LOCK", "/var/lib/corobench-wine/setup.lock"))
RECORD = LOCK.parent / "changes.json"
LOCK_WAIT = int(os.environ.get("COROBENCH_WINE_LOCK_TIMEOUT") or 900)
BINFMT = Path(os.environ.get("COROBENCH_BINFMT_DIR", "/proc/sys/fs/binfmt_misc"))
WINE_BIN = Path(os.environ.get("COROBENCH_WINE_BIN_DIR", "/usr/lib/wine"))
QEMU = "/usr/bin/qemu-i386"
ENTRY = "qemu-i386"
UNDO = "scripts/setup-wine.sh --undo"

# Matches i386 ELF executables and PIEs.  Flag F opens qemu now, so the entry keeps working for
# processes in another mount namespace or chroot.  No P: qemu then gets the full path as argv[0],
# which is all Wine's loader looks at, and it works on kernels that lack the AT_FLAGS hint for P.
# No O/C: nothing here is unreadable or setuid.
RULE = (":%s:M::" % ENTRY
        + r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
        + r":\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
        + ":%s:F" % QEMU)


class Refusal(Exception):
    """Why the set-up cannot go on, and what to do about it: one line for the diagnosis."""

    def __init__(self, cause, remedy=""):
        super().__init__(cause + (" " + remedy if remedy else ""))
        self.cause, self.remedy = cause, remedy


def announce(text):
    """One line on standard error for every machine-wide change, whatever --quiet says."""
    print("setup-wine: %s" % text, file=sys.stderr, flush=True)


def uid():
    # Asked of id(1) rather than os.geteuid(), so that the tests' stand-in machine can play
    # another user.
    return int(subprocess.run(["id", "-u"], capture_output=True, text=True).stdout.strip() or -1)


def user_name(number):
    try:
        return pwd.getpwuid(number).pw_name
    except KeyError:
        return "uid %d" % number


# ------------------------------------------------------------------------- the state directory

# LD_PRELOAD splits its list at spaces and colons, qemu-i386's QEMU_SET_ENV at commas.
EMULATED_BREAKERS = re.compile(r"[\s:,]")


def check_state(state, mode=""):
    """Refuses a state directory that this user cannot use, or that the mode cannot carry."""
    path = Path(state)
    me = os.geteuid()
    if path.exists():
        info = path.stat()
        if not path.is_dir():
            raise Refusal("the state directory %s is not a directory." % path,
                          "Remove it or set COROBENCH_WINE_DIR to a directory of your own.")
        if info.st_uid != me:
            raise Refusal(
                "the state directory %s belongs to %s, and Wine runs a prefix only for its owner "
                "(this is %s)." % (path, user_name(info.st_uid), user_name(me)),
                "Remove it as %s (rm -rf %s), or set COROBENCH_WINE_DIR to a directory of "
                "your own." % (user_name(info.st_uid), path))
        if not os.access(path, os.W_OK | os.X_OK):
            raise Refusal("the state directory %s is not writable by its owner %s."
                          % (path, user_name(me)),
                          "Make it writable (chmod u+rwx %s)." % path)
    else:
        parent = next(p for p in path.parents if p.exists())
        if not os.access(parent, os.W_OK | os.X_OK):
            raise Refusal("cannot create the state directory %s: %s is not writable by %s."
                          % (path, parent, user_name(me)),
                          "Set COROBENCH_WINE_DIR to a directory of your own.")
    if mode.startswith("qemu") and EMULATED_BREAKERS.search(str(path)):
        how = ("COROBENCH_WINE_MODE=emulated" if mode == "qemu-direct"
               else "this kernel, which cannot run 32-bit code itself")
        raise Refusal(
            "the state directory '%s' contains a space, colon or comma, and the 32-bit programs "
            "run under qemu-i386 here (%s), whose LD_PRELOAD and QEMU_SET_ENV cannot carry "
            "them." % (path, how),
            "Set COROBENCH_WINE_DIR to a path without them; 64-bit programs and the native "
            "mode take any path.")


# ------------------------------------------------------------------------------------ probes

# A 96-byte static i386 ELF doing exit(42), so that the check needs no compiler.  The "native"
# copy has the last EI_PAD byte set: the kernel's ELF loader ignores it but a binfmt_misc magic
# (which expects zero padding) does not match, so it tells whether the kernel itself runs
# 32-bit code even when qemu is registered.
def probe_program(pad):
    return (b"\x7fELF\x01\x01\x01" + bytes(8) + bytes([pad])
            # e_type EXEC, e_machine 386, entry 0x08048054, one program header
            + b"\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00"
            + b"\x00" * 8 + b"\x34\x00\x20\x00\x01\x00" + b"\x00" * 6
            # PT_LOAD of the whole 96-byte file at 0x08048000, r-x
            + b"\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08"
            + b"\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00"
            # mov eax, 1; mov ebx, 42; int 0x80
            + b"\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80")


def write_probe(path, pad):
    tmp = path.with_name(path.name + ".tmp")
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        tmp.write_bytes(probe_program(pad))
        tmp.chmod(0o755)
        tmp.replace(path)
    except OSError as e:
        raise Refusal("cannot write the i386 test program %s: %s." % (path, e.strerror),
                      "Free some space there, or set COROBENCH_WINE_DIR to a writable "
                      "directory.") from None


def probe(kind, path):
    """True where the i386 test program ran (the kernel itself for 'native', binfmt_misc for
    'binfmt'), False where the kernel said it cannot execute it.  Anything else (a program that
    cannot be written or executed, a wrong status) stops the set-up: it says nothing about the
    kernel, and taking it for a kernel without 32-bit support would change the machine."""
    path = Path(path)
    if not path.is_file():
        write_probe(path, 1 if kind == "native" else 0)
    try:
        status = subprocess.run([str(path)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=60).returncode
    except subprocess.TimeoutExpired:
        raise Refusal("the i386 test program %s did not end within 60 s." % path) from None
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return False
        if e.errno == errno.EACCES and os.statvfs(path.parent).f_flag & os.ST_NOEXEC:
            raise Refusal("the i386 test program %s cannot be run: the file system of %s is "
                          "mounted noexec." % (path, path.parent),
                          "Set COROBENCH_WINE_DIR to a directory on a file system that allows "
                          "running programs.") from None
        raise Refusal("the i386 test program %s cannot be run: %s." % (path, e.strerror),
                      "Remove it (the set-up writes it again) or set COROBENCH_WINE_DIR to "
                      "another directory.") from None
    if status == 42:
        return True
    if kind == "binfmt":
        return False
    raise Refusal("the i386 test program %s ended with status %d, not 42." % (path, status),
                  "Remove it (the set-up writes it again).")


# ------------------------------------------------------------------------ the machine lock

def open_lock():
    """Opens the machine-wide lock without following a symbolic link and without write access
    (flock needs none), in a directory only root can write: anything planted there is refused
    rather than used."""
    directory = LOCK.parent
    if not directory.exists():
        directory.mkdir(mode=0o755, parents=True)
    info = directory.lstat()
    if (not directory.is_dir() or directory.is_symlink() or info.st_uid not in (0, os.geteuid())
            or info.st_mode & 0o022):
        raise Refusal("%s, where the set-up keeps its machine-wide lock and record, is not a "
                      "directory that only root can write." % directory,
                      "As root, remove it (rm -rf %s) and run the set-up again." % directory)
    try:
        fd = os.open(LOCK, os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK
                     | os.O_CLOEXEC, 0o644)
    except OSError as e:
        cause = "it is a symbolic link" if e.errno == errno.ELOOP else e.strerror
        raise Refusal("cannot open the machine-wide lock %s: %s." % (LOCK, cause),
                      "As root, remove it (rm -f %s) and run the set-up again." % LOCK) from None
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode) or info.st_uid not in (0, os.geteuid()):
        os.close(fd)
        raise Refusal("the machine-wide lock %s is not a regular file of root's." % LOCK,
                      "As root, remove it (rm -f %s) and run the set-up again." % LOCK)
    return fd


def take_lock():
    fd = open_lock()
    deadline = time.monotonic() + LOCK_WAIT
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise Refusal("another set-up held %s for more than %d s." % (LOCK, LOCK_WAIT),
                              "Wait for it to finish, or see which process holds it "
                              "(fuser %s)." % LOCK) from None
            time.sleep(0.5)


# ------------------------------------------------------------------------ the change record

def load_record():
    try:
        return json.loads(RECORD.read_text())
    except FileNotFoundError:
        return []
    except (OSError, ValueError) as e:
        raise Refusal("cannot read the record of machine-wide changes %s: %s." % (RECORD, e),
                      "Undo the changes by hand as docs/wine.md says.") from None


def save_record(changes):
    tmp = RECORD.with_name(RECORD.name + ".tmp")
    tmp.write_text(json.dumps(changes, indent=1) + "\n")
    tmp.replace(RECORD)


def record(kind, value, text):
    save_record(load_record() + [{"kind": kind, "value": value}])
    announce("changed the machine: %s (%s reverts it)" % (text, UNDO))


# ---------------------------------------------------------------------------------- commands

class Log:
    """setup.log of the state directory, opened without following a link: under sudo this
    runs as root on a user's directory."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW
                          | os.O_CLOEXEC, 0o644)

    def note(self, text):
        os.write(self.fd, ("%s %s\n" % (time.strftime("%F %T"), text)).encode())

    def run(self, limit, *command, check=True):
        self.note("+ " + " ".join(command))
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=self.fd,
                                  stderr=self.fd, timeout=limit, env=env)
        except subprocess.TimeoutExpired:
            raise Refusal("'%s' did not finish within %d s." % (" ".join(command), limit)) from None
        if check and done.returncode != 0:
            raise Refusal("'%s' failed (exit status %d)." % (" ".join(command), done.returncode))
        return done.returncode


def output(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout


# -------------------------------------------------------------------------------- packages

def wanted_packages(need, mode):
    """The 32-bit loader only for 32-bit programs, qemu and the -m32 runtime for the helper only
    where they run emulated."""
    packages = ["wine", "wine64"]
    if need == "32":
        packages.append("wine32:i386")
        if mode.startswith("qemu"):
            packages += ["qemu-user", "gcc-multilib"]
    return packages


def needs_i386_architecture(need):
    return (need == "32" and "i386" not in output("dpkg", "--print-foreign-architectures").split()
            and output("dpkg", "--print-architecture").strip() != "i386")


def installed(package):
    status = output("dpkg-query", "-W", "-f=${db:Status-Status}", package)
    return status.strip() == "installed"


def missing_packages(need, mode):
    missing = ["i386-architecture"] if needs_i386_architecture(need) else []
    return missing + [p for p in wanted_packages(need, mode) if not installed(p)]


def installed_set():
    return set(output("dpkg-query", "-W", "-f=${binary:Package} ${db:Status-Status}\n")
               .split("\n")) - {""}


def install_packages(need, mode, log):
    want = wanted_packages(need, mode)
    missing = missing_packages(need, mode)
    if not missing:
        return
    announce("installing missing packages: %s (this takes a few minutes)" % " ".join(missing))
    if needs_i386_architecture(need):
        log.run(60, "dpkg", "--add-architecture", "i386")
        record("architecture", "i386", "added the i386 architecture to dpkg")
    before = installed_set()
    log.run(900, "apt-get", "-o", "DPkg::Lock::Timeout=300", "update")
    try:
        log.run(1800, "apt-get", "-o", "DPkg::Lock::Timeout=300", "install", "-y",
                "--no-install-recommends", *want)
    finally:
        added = sorted(line.split()[0] for line in installed_set() - before
                       if line.endswith(" installed"))
        if added:
            record("packages", added, "installed %d Debian packages: %s"
                   % (len(added), " ".join(added)))
    still = missing_packages(need, mode)
    if still:
        raise Refusal("still not installed after apt-get: %s." % " ".join(still))


# ----------------------------------------------------------------------------- binfmt_misc

def entry_lines(name=ENTRY):
    try:
        return (BINFMT / name).read_text().splitlines()
    except FileNotFoundError:
        return None


def rule_of(name, lines):
    """The registration string that makes an entry as binfmt_misc shows it, so that undoing
    a replacement can put the earlier entry back."""
    fields = dict(line.split(" ", 1) for line in lines if " " in line)
    flags = fields.get("flags:", "").strip()
    escape = lambda text: "".join("\\x" + text[i:i + 2] for i in range(0, len(text), 2))
    if "magic" in fields:
        return ":%s:M:%s:%s:%s:%s:%s" % (name, fields.get("offset", "0").strip(),
                                         escape(fields["magic"].strip()),
                                         escape(fields.get("mask", "").strip()),
                                         fields["interpreter"].strip(), flags)
    return ":%s:E::%s::%s:%s" % (name, fields["extension"].strip().lstrip("."),
                                 fields["interpreter"].strip(), flags)


def write_binfmt(name, text, what):
    """Writes to binfmt_misc, and says it failed rather than that it was done."""
    try:
        (BINFMT / name).write_text(text)
    except OSError as e:
        raise Refusal("could not %s in %s: %s." % (what, BINFMT, e.strerror),
                      "Run as root, or do it on the host.") from None


def mount_binfmt_misc(log):
    if (BINFMT / "register").exists():
        return
    if log.run(60, "mount", "-t", "binfmt_misc", "binfmt_misc", str(BINFMT), check=False):
        raise Refusal(
            "this kernel can run the 32-bit programs neither itself (it refused a static i386 "
            "test program) nor through qemu-i386, since binfmt_misc cannot be mounted at %s (is "
            "it built into the kernel?)." % BINFMT,
            "Boot a kernel with 32-bit emulation on (CONFIG_IA32_EMULATION, without "
            "ia32_emulation=0) or with binfmt_misc. 'make bench' and the 64-bit programs need "
            "neither.")
    record("mount", str(BINFMT), "mounted binfmt_misc at %s" % BINFMT)


def ensure_binfmt(probe_path):
    """A qemu-i386 entry that runs the probe is kept as it is; a disabled one is enabled; one
    that does not work is replaced, after saying so."""
    if probe("binfmt", probe_path):
        return
    lines = entry_lines()
    if lines is not None and lines[:1] == ["disabled"]:
        write_binfmt(ENTRY, "1", "enable the binfmt entry %s" % ENTRY)
        record("binfmt-enabled", ENTRY, "enabled the binfmt entry %s" % ENTRY)
        if probe("binfmt", probe_path):
            return
        lines = entry_lines()
    if lines is not None:
        announce("the binfmt entry %s (%s) does not run a static i386 program; replacing it"
                 % (ENTRY, "; ".join(lines[1:])))
        write_binfmt(ENTRY, "-1", "remove the binfmt entry %s" % ENTRY)
        if entry_lines() is not None:
            raise Refusal("the binfmt entry %s is still there after removing it." % ENTRY)
        record("binfmt-removed", rule_of(ENTRY, lines),
               "removed the non-working binfmt entry %s" % ENTRY)
    if not os.access(QEMU, os.X_OK):
        raise Refusal("%s is missing although qemu-user is installed." % QEMU)
    write_binfmt("register", RULE, "register %s for i386 ELF" % QEMU)
    if entry_lines() is None:
        raise Refusal("registering %s for i386 ELF in %s/register made no entry %s."
                      % (QEMU, BINFMT, ENTRY))
    record("binfmt-registered", QEMU, "registered the binfmt entry %s -> %s" % (ENTRY, QEMU))
    if not probe("binfmt", probe_path):
        raise Refusal("a static i386 test program still does not run through binfmt_misc and "
                      "%s." % QEMU, "Check %s/%s and that %s runs." % (BINFMT, ENTRY, QEMU))


# ---------------------------------------------------------------- the machine-wide step

def can_sudo():
    try:
        return subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0
    except FileNotFoundError:
        return False


def root_here(argv):
    """True where this runs as root.  Where sudo works without a password, runs the same
    command under it instead and ends with its status; False where neither can be had."""
    if uid() == 0:
        return True
    if can_sudo():
        sys.exit(subprocess.run(["sudo", "-n", sys.executable, __file__, *argv]).returncode)
    return False


def machine(need, mode, state, argv):
    """Everything machine-wide that programs of the word size need in the mode.  Checked
    before the lock and root are asked for, since usually nothing is missing."""
    state = Path(state)
    emulated = need == "32" and mode == "qemu"
    binfmt_probe = state / "probe" / "i386-exit42"
    if emulated and not binfmt_probe.is_file():
        # Written as this user: under sudo it would be root's, in the user's directory.
        write_probe(binfmt_probe, 0)
    mount = emulated and not (BINFMT / "register").exists()
    missing = missing_packages(need, mode)
    entry = emulated and not missing and not probe("binfmt", binfmt_probe)
    if not (mount or missing or entry):
        return
    if not root_here(argv):
        if mount:
            raise Refusal(
                "this kernel cannot execute 32-bit code, and binfmt_misc, through which "
                "qemu-i386 would run it, is not mounted at %s; only root can mount it." % BINFMT,
                "Run the same command once as root, or mount binfmt_misc there on the host. "
                "'make bench' and the 64-bit programs need neither.")
        if missing:
            add_arch = "dpkg --add-architecture i386 && " if needs_i386_architecture(need) else ""
            raise Refusal(
                "not installed: %s (needed to run %s-bit programs here), and this user can "
                "neither act as root nor use sudo without a password."
                % (" ".join(missing), need),
                "Run the same command once as root, or have root run '%sapt-get update && "
                "apt-get install --no-install-recommends %s'."
                % (add_arch, " ".join(wanted_packages(need, mode))))
        raise Refusal("the binfmt entry %s does not run i386 programs, and only root can "
                      "register it." % ENTRY, "Run the same command once as root.")
    log = Log(state / "setup.log")
    take_lock()
    if emulated:
        mount_binfmt_misc(log)
    install_packages(need, mode, log)
    if emulated:
        ensure_binfmt(binfmt_probe)


# ------------------------------------------------------------------------------------ undo

def undo_change(change):
    """Reverts one recorded change if it is still as the set-up left it; returns whether the
    record can forget it."""
    kind, value = change["kind"], change["value"]
    if kind == "binfmt-registered":
        lines = entry_lines()
        if lines is None:
            announce("the binfmt entry %s is gone already (binfmt_misc forgets entries at a "
                     "reboot)" % ENTRY)
        elif "interpreter %s" % value in lines:
            write_binfmt(ENTRY, "-1", "remove the binfmt entry %s" % ENTRY)
            announce("removed the binfmt entry %s" % ENTRY)
        else:
            announce("left the binfmt entry %s: it is no longer the one the set-up registered "
                     "(%s)" % (ENTRY, "; ".join(lines[1:])))
        return True
    if kind == "binfmt-enabled":
        if (entry_lines(value) or [])[:1] == ["enabled"]:
            write_binfmt(value, "0", "disable the binfmt entry %s" % value)
            announce("disabled the binfmt entry %s again" % value)
        return True
    if kind == "binfmt-removed":
        name = value.split(":")[1]
        if entry_lines(name) is None and (BINFMT / "register").exists():
            write_binfmt("register", value, "register the binfmt entry %s again" % name)
            announce("registered again the binfmt entry %s that the set-up had replaced" % name)
        return True
    if kind == "mount":
        others = [p.name for p in BINFMT.iterdir() if p.name not in ("register", "status")]
        if others:
            announce("left binfmt_misc mounted at %s: it holds entries now (%s)"
                     % (value, " ".join(others)))
        elif subprocess.run(["umount", value]).returncode == 0:
            announce("unmounted binfmt_misc from %s" % value)
        return True
    if kind == "packages":
        present = [p for p in value if installed(p)]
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
    if kind == "architecture":
        if value not in output("dpkg", "--print-foreign-architectures").split():
            return True
        left = [line for line in output("dpkg-query", "-W", "-f=${binary:Package}\n").split()
                if line.endswith(":" + value)]
        if left:
            announce("left the %s architecture: %d of its packages are installed (%s)"
                     % (value, len(left), " ".join(left[:5]) + (" ..." if len(left) > 5 else "")))
            return False
        if subprocess.run(["dpkg", "--remove-architecture", value]).returncode:
            announce("'dpkg --remove-architecture %s' failed" % value)
            return False
        announce("removed the %s architecture from dpkg" % value)
        return True
    announce("left a change of a kind this script does not know: %s" % change)
    return False


def undo(argv):
    if not RECORD.exists():
        announce("no machine-wide change of the set-up is recorded in %s: nothing to undo"
                 % RECORD)
        return
    if not root_here(argv):
        raise Refusal("undoing machine-wide changes needs root.",
                      "Run '%s' as root, or follow docs/wine.md." % UNDO)
    take_lock()
    left = [change for change in reversed(load_record()) if not undo_change(change)]
    save_record(list(reversed(left)))
    if left:
        raise Refusal("%d machine-wide changes were left in place (see above)." % len(left),
                      "They stay in %s; run '%s' again once that is settled." % (RECORD, UNDO))
    RECORD.unlink()


# ----------------------------------------------------------------------- Wine's processes

def processes_of(prefix):
    """The Wine processes (loader, server, or qemu running a loader) of this user whose
    WINEPREFIX is the prefix, whether or not the prefix exists any more."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    wine, qemu = os.path.realpath(WINE_BIN), os.path.realpath(QEMU)
    found = []
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry.name)
            environ = Path("/proc/%s/environ" % entry.name).read_bytes().split(b"\0")
        except OSError:
            continue
        # A shell or this script may have the same WINEPREFIX: only Wine's own programs count.
        if wanted in environ and (os.path.dirname(exe) == wine or exe == qemu):
            found.append(int(entry.name))
    return found


def alive(pid):
    try:
        return Path("/proc/%d/stat" % pid).read_text().rsplit(") ", 1)[1][:1] != "Z"
    except OSError:
        return False


def stop(prefix):
    """Ends what is left of the prefix's Wine after 'wineserver -k': a server whose prefix was
    removed (wineserver -k finds servers by the prefix's inode) and the processes of a server
    that was killed, which wait for it for ever."""
    pids = processes_of(prefix)
    if pids:
        announce("ending %d Wine processes of %s that 'wineserver -k' left (their server was "
                 "killed, or the prefix removed under it)" % (len(pids), prefix))
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 30
    while pids and time.monotonic() < deadline:
        pids = [p for p in pids if alive(p)]
        time.sleep(0.1)
    if pids:
        raise Refusal("Wine processes of %s are still there 30 s after being killed: %s."
                      % (prefix, " ".join(map(str, pids))))


def main(argv):
    command, args = argv[0], argv[1:]
    try:
        if command == "check-state":
            check_state(*args)
        elif command == "probe":
            print("yes" if probe(*args) else "no")
        elif command == "machine":
            machine(*args[:3], argv)
        elif command == "undo":
            undo(argv)
        elif command == "stop":
            stop(*args)
        else:
            raise SystemExit("usage: wine_setup.py check-state|probe|machine|undo|stop ...")
    except Refusal as refusal:
        print("%s\t%s" % (refusal.cause, refusal.remedy))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
