"""The i386 test programs that tell whether the kernel runs 32-bit code itself, and whether
binfmt_misc hands it to qemu-i386."""

import errno
import os
import subprocess

from wine.context import Refusal


# A 96-byte static i386 ELF doing exit(42), so that the check needs no compiler.  The "native"
# copy has the last EI_PAD byte set: the kernel's ELF loader ignores it but a binfmt_misc magic
# (which expects zero padding) does not match, so it tells whether the kernel itself runs
# 32-bit code even when qemu is registered.
def program(pad):
    return (b"\x7fELF\x01\x01\x01" + bytes(8) + bytes([pad])
            # e_type EXEC, e_machine 386, entry 0x08048054, one program header
            + b"\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00"
            + b"\x00" * 8 + b"\x34\x00\x20\x00\x01\x00" + b"\x00" * 6
            # PT_LOAD of the whole 96-byte file at 0x08048000, r-x
            + b"\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08"
            + b"\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00"
            # mov eax, 1; mov ebx, 42; int 0x80
            + b"\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80")


PROBES = {"native": ("i386-native-exit42", 1), "binfmt": ("i386-exit42", 0)}


def probe_file(ctx, kind):
    """The probe of the kind, written where it is missing."""
    name, pad = PROBES[kind]
    path = ctx.state_dir / "probe" / name
    if not path.is_file():
        tmp = path.with_name(name + ".tmp")
        try:
            path.parent.mkdir(parents=True, exist_ok=True)
            tmp.write_bytes(program(pad))
            tmp.chmod(0o755)
            tmp.replace(path)
        except OSError as e:
            raise Refusal("cannot write the i386 test program %s: %s." % (path, e.strerror),
                          "Free some space there, or set COROBENCH_WINE_DIR to a writable "
                          "directory.") from None
    return path


def probe(ctx, kind):
    """True where the i386 test program ran (the kernel itself for 'native', binfmt_misc for
    'binfmt'), False where the kernel said it cannot execute it.  Anything else (a program that
    cannot be written or executed, a wrong status) stops the set-up: it says nothing about the
    kernel, and taking it for a kernel without 32-bit support would change the machine."""
    path = probe_file(ctx, kind)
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
