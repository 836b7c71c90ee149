"""binfmt_misc entries, in the machine's binfmt_misc or a namespace's own: the rule that hands
i386 programs to qemu-i386, and reading and writing entries."""

from wine.context import Refusal

QEMU = "/usr/bin/qemu-i386"
ENTRY = "qemu-i386"

# Matches i386 ELF executables and PIEs.  Flag F opens qemu now, so the entry keeps working for
# processes in another mount namespace or chroot.  No P: qemu then gets the full path as argv[0],
# which is all Wine's loader looks at, and it works on kernels that lack the AT_FLAGS hint for P.
# No O/C: nothing here is unreadable or setuid.
RULE = (":%s:M::" % ENTRY
        + r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
        + r":\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
        + ":%s:F" % QEMU)


def entry_lines(directory, name=ENTRY):
    try:
        return (directory / name).read_text().splitlines()
    except FileNotFoundError:
        return None


def enabled(directory):
    """Whether the qemu-i386 entry is there and on."""
    return (entry_lines(directory) or [""])[:1] == ["enabled"]


def rule_of(name, lines):
    """The registration string that makes an entry as binfmt_misc shows it, so that undoing a
    replacement can put the earlier entry back."""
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


def write(directory, name, text, what):
    """Writes to binfmt_misc, and says it failed rather than that it was done."""
    try:
        (directory / name).write_text(text)
    except OSError as e:
        raise Refusal("could not %s in %s: %s." % (what, directory, e.strerror),
                      "Run as root, or do it on the host.") from None
