"""Checks that the reference programs' pads took: the same hot code, each program's that many bytes
further on, but for the static runtime's hot entries (Microsoft mode), which stay put, and the
records on pages of their own.

    check_pins.py --nm NM PAD=PROGRAM PAD=PROGRAM...

The programs are the reference program linked with each pad of bytes before its hot code
(reference/pin.cpp) that the placements name (config/placements.json), as the build gives them;
a report steps through them to place the rows' code at each offset within a line. A linker that
ordered the sections otherwise, or an assembler that rounded the pad away, would leave them alike
and the report would step through one placement as if it were several.
"""
import argparse
import re
import subprocess
import sys

# The callback row's entry, its std::function twin's, and the floor of both, as each ABI names
# them (x86's GNU names with one more underscore before them); and the callback row's record.
CODE = (re.compile(r"^(_?_Z8do_test4Phj|\?do_test4@@YAIP[AE]*EI@Z)$"),
        re.compile(r"^(_?_Z9do_test4fPhj|\?do_test4f@@YAIP[AE]*EI@Z)$"),
        re.compile(r"^(_?_Z18indirect_call_testPhj|\?indirect_call_test@@YAIP[AE]*EI@Z)$"))
RECORD = re.compile(r"^(callback_task|_callback_task|\?callback_task@@3UCallbackTask@@A)$")
# The Microsoft programs' static runtime's entries that the rows' transfers call, which the link
# puts first in the code, before the pin and its pad: the same place in every program.
UNMOVED = re.compile(r"^_?runtime_(setjmp3?|longjmp|memcpy)$")


def symbols(nm, program):
    """{name: address} of the program's symbol table."""
    out = subprocess.run([nm, program], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            found.setdefault(parts[2], int(parts[0], 16))
    return found


def address(table, pattern):
    names = [name for name in table if pattern.match(name)]
    return table[names[0]] if names else None


def problems(tables, pads):
    """What is wrong with the programs' placements, one line each: tables[k] is the symbol table of
    the program with pads[k] bytes of pad."""
    found = []
    expected = [pad - pads[0] for pad in pads]
    for pattern in CODE:
        where = [address(t, pattern) for t in tables]
        if None in where:
            found.append(f"no symbol matching {pattern.pattern} in every program")
            continue
        moved = [w - where[0] for w in where]
        if moved != expected:
            found.append(f"{pattern.pattern}: moved by {moved} in the programs of pads {pads}, "
                         f"not by {expected}")
    for name in sorted(n for n in tables[0] if UNMOVED.match(n)):
        where = [t.get(name) for t in tables]
        if len(set(where)) != 1:
            found.append(f"{name}: at {[hex(w) for w in where if w is not None]} in the programs "
                         f"of pads {pads}, not in one place")
    for table, pad in zip(tables, pads):
        record = address(table, RECORD)
        if record is None or record % 4096:
            found.append(f"the program with a pad of {pad}: the callback row's record "
                         + ("is not there" if record is None else f"at {record:#x}, not on a page"))
    return found


def pad_and_program(text):
    pad, equals, program = text.partition("=")
    if not equals or not pad.isdigit() or not program:
        raise argparse.ArgumentTypeError(f"expected PAD=PROGRAM, found {text!r}")
    return int(pad), program


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("programs", nargs="+", type=pad_and_program, metavar="PAD=PROGRAM")
    args = parser.parse_args(argv)
    pads = [pad for pad, _ in args.programs]
    if len(pads) < 2 or len(set(pads)) != len(pads):
        parser.error(f"expected programs of two or more different pads, found pads {pads}")
    found = problems([symbols(args.nm, program) for _, program in args.programs], pads)
    for problem in found:
        print(f"check_pins: {problem}", file=sys.stderr)
    if not found:
        print(f"check_pins: the hot code {', '.join(map(str, pads))} bytes on in the "
              f"{len(pads)} programs, the record on a page")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
