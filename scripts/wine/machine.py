"""What the set-up changes on the machine, as root: Debian's packages and the i386 architecture,
and on a kernel without 32-bit support binfmt_misc mounted and its qemu-i386 entry; each change
said as it is made and recorded for undo, under a lock only root can place."""

import errno
import fcntl
import json
import os
import stat
import subprocess

from wine import binfmt
from wine.context import UNDO, Refusal, announce, flock, logged, output, required
from wine.probe import probe, probe_file


def open_lock(ctx):
    """Opens the machine-wide lock without following a symbolic link and without write access
    (flock needs none), in a directory only root can write: anything planted there is refused
    rather than used."""
    lock, directory = ctx.lock, ctx.lock.parent
    if not directory.exists():
        directory.mkdir(mode=0o755, parents=True)
    info = directory.lstat()
    if (not directory.is_dir() or directory.is_symlink() or info.st_uid not in (0, os.geteuid())
            or info.st_mode & 0o022):
        raise Refusal("%s, where the set-up keeps its machine-wide lock and record, is not a "
                      "directory that only root can write." % directory,
                      "As root, remove it (rm -rf %s) and run the set-up again." % directory)
    try:
        fd = os.open(lock, os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK
                     | os.O_CLOEXEC, 0o644)
    except OSError as e:
        cause = "it is a symbolic link" if e.errno == errno.ELOOP else e.strerror
        raise Refusal("cannot open the machine-wide lock %s: %s." % (lock, cause),
                      "As root, remove it (rm -f %s) and run the set-up again." % lock) from None
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode) or info.st_uid not in (0, os.geteuid()):
        os.close(fd)
        raise Refusal("the machine-wide lock %s is not a regular file of root's." % lock,
                      "As root, remove it (rm -f %s) and run the set-up again." % lock)
    if not flock(fd, fcntl.LOCK_EX, ctx.lock_wait):
        raise Refusal("another set-up held %s for more than %d s." % (lock, ctx.lock_wait),
                      "Wait for it to finish, or see which process holds it (fuser %s)." % lock)
    return fd


def load_record(ctx):
    try:
        return json.loads(ctx.record.read_text())
    except FileNotFoundError:
        return []
    except (OSError, ValueError) as e:
        raise Refusal("cannot read the record of machine-wide changes %s: %s." % (ctx.record, e),
                      "Undo the changes by hand as docs/wine.md says.") from None


def save_record(ctx, changes):
    tmp = ctx.record.with_name(ctx.record.name + ".tmp")
    tmp.write_text(json.dumps(changes, indent=1) + "\n")
    tmp.replace(ctx.record)


def record(ctx, kind, value, text):
    save_record(ctx, load_record(ctx) + [{"kind": kind, "value": value}])
    announce("changed the machine: %s (%s reverts it)" % (text, UNDO))


# ---------------------------------------------------------------------------------- packages

def wanted_packages(need, how):
    """The 32-bit loader only for 32-bit programs, qemu and the -m32 runtime for the helper only
    where they run emulated."""
    packages = ["wine", "wine64"]
    if need == 32:
        packages.append("wine32:i386")
        if how.startswith("qemu"):
            packages += ["qemu-user", "gcc-multilib"]
    return packages


def needs_i386_architecture(need):
    return (need == 32 and "i386" not in output("dpkg", "--print-foreign-architectures").split()
            and output("dpkg", "--print-architecture").strip() != "i386")


def installed(package):
    return output("dpkg-query", "-W", "-f=${db:Status-Status}", package).strip() == "installed"


def missing_packages(need, how):
    missing = ["i386-architecture"] if needs_i386_architecture(need) else []
    return missing + [p for p in wanted_packages(need, how) if not installed(p)]


def installed_set():
    return set(output("dpkg-query", "-W", "-f=${binary:Package} ${db:Status-Status}\n")
               .split("\n")) - {""}


def install_packages(ctx, need, how):
    missing = missing_packages(need, how)
    if not missing:
        return
    announce("installing missing packages: %s (this takes a few minutes)" % " ".join(missing))
    if needs_i386_architecture(need):
        required(ctx, 60, "dpkg", "--add-architecture", "i386")
        record(ctx, "architecture", "i386", "added the i386 architecture to dpkg")
    before = installed_set()
    required(ctx, 900, "apt-get", "-o", "DPkg::Lock::Timeout=300", "update")
    try:
        required(ctx, 1800, "apt-get", "-o", "DPkg::Lock::Timeout=300", "install", "-y",
                 "--no-install-recommends", *wanted_packages(need, how))
    finally:
        added = sorted(line.split()[0] for line in installed_set() - before
                       if line.endswith(" installed"))
        if added:
            record(ctx, "packages", added, "installed %d Debian packages: %s"
                   % (len(added), " ".join(added)))
    still = missing_packages(need, how)
    if still:
        raise Refusal("still not installed after apt-get: %s." % " ".join(still))


# ------------------------------------------------------------------- the machine's binfmt_misc

def mount_binfmt_misc(ctx):
    if (ctx.binfmt / "register").exists():
        return
    if logged(ctx, 60, ["mount", "-t", "binfmt_misc", "binfmt_misc", ctx.binfmt]) != 0:
        raise Refusal(
            "this kernel can run the 32-bit programs neither itself (it refused a static i386 "
            "test program) nor through qemu-i386, since binfmt_misc cannot be mounted at %s (is "
            "it built into the kernel?)." % ctx.binfmt,
            "Boot a kernel with 32-bit emulation on (CONFIG_IA32_EMULATION, without "
            "ia32_emulation=0) or with binfmt_misc. 'make bench' and the 64-bit programs need "
            "neither.")
    record(ctx, "mount", str(ctx.binfmt), "mounted binfmt_misc at %s" % ctx.binfmt)


def ensure_binfmt(ctx):
    """A qemu-i386 entry that runs the probe is kept as it is; a disabled one is enabled; one
    that does not work is replaced, after saying so."""
    if probe(ctx, "binfmt"):
        return
    entry, qemu, lines = binfmt.ENTRY, binfmt.QEMU, binfmt.entry_lines(ctx.binfmt)
    if lines is not None and lines[:1] == ["disabled"]:
        binfmt.write(ctx.binfmt, entry, "1", "enable the binfmt entry %s" % entry)
        record(ctx, "binfmt-enabled", entry, "enabled the binfmt entry %s" % entry)
        if probe(ctx, "binfmt"):
            return
        lines = binfmt.entry_lines(ctx.binfmt)
    if lines is not None:
        announce("the binfmt entry %s (%s) does not run a static i386 program; replacing it"
                 % (entry, "; ".join(lines[1:])))
        binfmt.write(ctx.binfmt, entry, "-1", "remove the binfmt entry %s" % entry)
        if binfmt.entry_lines(ctx.binfmt) is not None:
            raise Refusal("the binfmt entry %s is still there after removing it." % entry)
        record(ctx, "binfmt-removed", binfmt.rule_of(entry, lines),
               "removed the non-working binfmt entry %s" % entry)
    if not os.access(qemu, os.X_OK):
        raise Refusal("%s is missing although qemu-user is installed." % qemu)
    binfmt.write(ctx.binfmt, "register", binfmt.RULE, "register %s for i386 ELF" % qemu)
    if binfmt.entry_lines(ctx.binfmt) is None:
        raise Refusal("registering %s for i386 ELF in %s/register made no entry %s."
                      % (qemu, ctx.binfmt, entry))
    record(ctx, "binfmt-registered", qemu, "registered the binfmt entry %s -> %s" % (entry, qemu))
    if not probe(ctx, "binfmt"):
        raise Refusal("a static i386 test program still does not run through binfmt_misc and "
                      "%s." % qemu, "Check %s/%s and that %s runs." % (ctx.binfmt, entry, qemu))


# ------------------------------------------------------------------------------- as root

def needed(ctx, need, how):
    """Checked before the lock and root are asked for, since usually nothing is missing."""
    emulated = need == 32 and how == "qemu"
    if emulated:
        # Written as this user: under sudo it would be root's, in the user's directory.
        probe_file(ctx, "binfmt")
    return bool(missing_packages(need, how) or emulated and (
        not (ctx.binfmt / "register").exists() or not probe(ctx, "binfmt")))


def change(ctx, need, how):
    """Everything machine-wide that programs of the word size need in the mode, as root."""
    need = int(need)
    if not needed(ctx, need, how):
        return
    take = open_lock(ctx)
    emulated = need == 32 and how == "qemu"
    if emulated:
        mount_binfmt_misc(ctx)
    install_packages(ctx, need, how)
    if emulated:
        ensure_binfmt(ctx)
    os.close(take)


def running_as_root():
    return os.geteuid() == 0


def as_root(ctx, verb, act, *args):
    """Runs act, which changes the machine: here where this is root, as the tool's verb through
    'sudo -n' where that works without a password, and otherwise refuses with what root must
    do."""
    if running_as_root():
        return act(ctx, *args)
    if subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0:
        # sudo resets the environment: the state directory is passed on by env(1).
        done = subprocess.run(["sudo", "-n", "env", "COROBENCH_WINE_DIR=%s" % ctx.state_dir,
                               *ctx.tool, verb, *map(str, args)],
                              stdout=subprocess.PIPE, text=True)
        if done.returncode:
            cause, _, remedy = done.stdout.strip().partition("\t")
            raise Refusal(cause or "'sudo -n %s %s' failed (exit status %d)." % (
                " ".join(ctx.tool[1:]), verb, done.returncode), remedy)
        return None
    if verb == "undo":
        raise Refusal("undoing machine-wide changes needs root.",
                      "Run '%s' as root, or follow docs/wine.md." % UNDO)
    need, how = int(args[0]), args[1]
    if need == 32 and how == "qemu" and not (ctx.binfmt / "register").exists():
        raise Refusal(
            "this kernel cannot execute 32-bit code, and binfmt_misc, through which qemu-i386 "
            "would run it, is not mounted at %s; only root can mount it." % ctx.binfmt,
            "Run the same command once as root, or mount binfmt_misc there on the host. "
            "'make bench' and the 64-bit programs need neither.")
    missing = missing_packages(need, how)
    if missing:
        add_arch = "dpkg --add-architecture i386 && " if needs_i386_architecture(need) else ""
        raise Refusal(
            "not installed: %s (needed to run %d-bit programs here), and this user can neither "
            "act as root nor use sudo without a password." % (" ".join(missing), need),
            "Run the same command once as root, or have root run '%sapt-get update && apt-get "
            "install --no-install-recommends %s'." % (add_arch, " ".join(wanted_packages(need,
                                                                                         how))))
    raise Refusal("the binfmt entry %s does not run i386 programs, and only root can register "
                  "it." % binfmt.ENTRY, "Run the same command once as root.")
