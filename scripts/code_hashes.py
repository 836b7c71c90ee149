#!/usr/bin/env python3
"""A hash of the code of each row and line of the reference program, from its object files.

    code_hashes.py --out FILE.json OBJECT...

Each line's entry is named by a symbol of its own, corobench_code_<id> (the id's dashes as
underscores), a pointer to the entry (reference/reference.h). From it the code is followed through
every relocation of every section it reaches, code and data alike, across the objects given; what
no object defines (the runtime DLL's functions, kernel32's) stands for itself by name. The hash
covers each section reached: its kind, size and bytes, and each relocation's place, type and
target, the target a section by the order in which it was first reached or an outside symbol by
name. Object files hold no addresses: a relocated field holds only its addend, so the hash does
not change when the linker places the code elsewhere, and changes with anything the code does.
Compiled with a section per function (and per datum), a line's hash covers its own functions, not
the rest of their files.

Writes {"format": "corobench-code", "hashes": {id: hex}}: one entry per anchor found."""

import argparse
import hashlib
import json
import struct
import sys
from dataclasses import dataclass, field
from pathlib import Path

ANCHOR = "corobench_code_"
MACHINES = {0x14C: "x86", 0x8664: "x86-64"}
# Section characteristics.
CODE, INITIALIZED, UNINITIALIZED = 0x20, 0x40, 0x80
NO_RELOCATIONS_COUNT = 0x01000000  # IMAGE_SCN_LNK_NRELOC_OVFL: the count is in the first one
DISCARDABLE = 0x02000000
# The bytes a pointer-sized relocation covers, which hold its addend: x86-64's ADDR64 and x86's
# DIR32, the kinds a pointer in data takes.
POINTER_WIDTH = {("x86-64", 1): 8, ("x86", 6): 4}
# Storage classes of symbols.
EXTERNAL, STATIC, WEAK_EXTERNAL = 2, 3, 105


class CoffError(Exception):
    """A file that is not a COFF object this reader takes; the message names it."""


@dataclass
class Section:
    name: str
    flags: int
    data: bytes  # empty for uninitialized data, whose size stands alone
    size: int
    relocations: list  # (offset, symbol index, type)


@dataclass
class Symbol:
    name: str
    value: int  # its offset in its section
    section: int  # 1-based; 0 undefined, negative absolute or debug
    storage: int
    weak_default: int | None = None  # a weak external's default symbol, by index


@dataclass
class ObjectFile:
    path: str
    machine: str
    sections: list
    symbols: dict = field(default_factory=dict)  # index -> Symbol


def _name(raw, strings):
    if raw[:4] == b"\0\0\0\0":
        offset = struct.unpack_from("<I", raw, 4)[0]
        end = strings.index(b"\0", offset)
        return strings[offset:end].decode("utf-8", "replace")
    return raw.rstrip(b"\0").decode("utf-8", "replace")


def read_object(path):
    """The sections, relocations and symbols of a COFF object file."""
    blob = Path(path).read_bytes()
    if len(blob) < 20:
        raise CoffError(f"{path}: too short for a COFF object")
    machine, count, _, symbols_at, symbol_count, optional, _ = struct.unpack_from("<HHIIIHH", blob, 0)
    if machine not in MACHINES or optional != 0:
        raise CoffError(f"{path}: not an x86 or x86-64 COFF object (machine {machine:#x})")
    strings_at = symbols_at + 18 * symbol_count
    strings = blob[strings_at:]
    sections = []
    for k in range(count):
        header = blob[20 + 40 * k:60 + 40 * k]
        raw_name = header[:8]
        if raw_name[:1] == b"/":  # a long section name: its offset in the string table, in digits
            offset = int(raw_name[1:].rstrip(b"\0"))
            name = strings[offset:strings.index(b"\0", offset)].decode("utf-8", "replace")
        else:
            name = raw_name.rstrip(b"\0").decode("utf-8", "replace")
        size, data_at, relocations_at, _, relocation_count, _, flags = struct.unpack_from("<IIIIHHI", header, 16)
        relocations = []
        first = 0
        if flags & NO_RELOCATIONS_COUNT and relocation_count == 0xFFFF:
            relocation_count = struct.unpack_from("<I", blob, relocations_at)[0]
            first = 1
        for j in range(first, relocation_count):
            relocations.append(struct.unpack_from("<IIH", blob, relocations_at + 10 * j))
        data = b"" if flags & UNINITIALIZED else blob[data_at:data_at + size]
        sections.append(Section(name, flags, data, size, relocations))
    obj = ObjectFile(str(path), MACHINES[machine], sections)
    k = 0
    while k < symbol_count:
        entry = blob[symbols_at + 18 * k:symbols_at + 18 * k + 18]
        value, section, _, storage, aux = struct.unpack_from("<IhHBB", entry, 8)
        symbol = Symbol(_name(entry[:8], strings), value, section, storage)
        if storage == WEAK_EXTERNAL and aux:
            symbol.weak_default = struct.unpack_from("<I", blob, symbols_at + 18 * (k + 1))[0]
        obj.symbols[k] = symbol
        k += 1 + aux
    return obj


def plain(name, machine):
    """A C symbol's name without the underscore that x86 COFF puts before it."""
    return name[1:] if machine == "x86" and name.startswith("_") else name


@dataclass
class Program:
    objects: list
    defined: dict = field(default_factory=dict)  # external name -> (object, section, offset)

    @classmethod
    def of(cls, paths):
        program = cls([read_object(path) for path in paths])
        for index, obj in enumerate(program.objects):
            for symbol in obj.symbols.values():
                # The first definition wins, as the linker keeps the first of a COMDAT's copies.
                if symbol.storage == EXTERNAL and symbol.section > 0:
                    program.defined.setdefault(symbol.name, (index, symbol.section - 1, symbol.value))
        return program

    def target(self, index, symbol_index):
        """Where a relocation leads: ((object index, section index), the symbol's offset in that
        section), or the outside name."""
        obj = self.objects[index]
        symbol = obj.symbols.get(symbol_index)
        if symbol is None:
            raise CoffError(f"{obj.path}: a relocation to symbol {symbol_index}, which is not there")
        if symbol.section > 0:
            return (index, symbol.section - 1), symbol.value
        if symbol.name in self.defined:
            index, section, value = self.defined[symbol.name]
            return (index, section), value
        if symbol.weak_default is not None:
            return self.target(index, symbol.weak_default)
        return symbol.name

    def anchors(self):
        """{line id: (object index, section index, offset) of its anchor}."""
        found = {}
        for name, place in self.defined.items():
            machine = self.objects[place[0]].machine
            bare = plain(name, machine)
            if bare.startswith(ANCHOR):
                found[bare[len(ANCHOR):].replace("_", "-")] = place
        return found


def kind(section):
    if section.flags & CODE:
        return "code"
    if section.flags & UNINITIALIZED:
        return "zeroed"
    return "data"


def code_hash(program, anchor):
    """The hash of everything the anchor's entry reaches, the anchor itself left out: the
    relocation at the anchor's own offset (a section may hold other data beside it)."""
    order = {}  # (object, section) -> the order it was reached in
    queue = []

    def described(index, symbol):
        """A relocation's target in words that hold no address: a section by the order it was
        reached in and the symbol's offset in it, or an outside name."""
        found = program.target(index, symbol)
        if isinstance(found, str):
            return f"outside {plain(found, program.objects[index].machine)}"
        place, value = found
        if place not in order:
            order[place] = len(order)
            queue.append(place)
        return f"section {order[place]}+{value}"

    index, section, offset = anchor
    digest = hashlib.sha256()
    obj = program.objects[index]
    for at, symbol, type_ in obj.sections[section].relocations:
        if at == offset:
            # A pointer to a function of the same object may be its section's start plus an
            # addend, which the pointer's own bytes hold.
            width = POINTER_WIDTH.get((obj.machine, type_), 0)
            addend = obj.sections[section].data[at:at + width].hex()
            digest.update(f"entry {described(index, symbol)} {addend}\n".encode())
    while queue:
        index, section = queue.pop(0)
        s = program.objects[index].sections[section]
        digest.update(f"section {order[index, section]} {kind(s)} {s.size}\n".encode())
        digest.update(s.data)
        for at, symbol, type_ in sorted(s.relocations):
            digest.update(f"relocation {at} {type_} {described(index, symbol)}\n".encode())
    return digest.hexdigest()


def hashes(paths):
    program = Program.of(paths)
    return {line: code_hash(program, place) for line, place in sorted(program.anchors().items())}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args(argv)
    try:
        found = hashes(args.objects)
    except (CoffError, OSError, ValueError, struct.error) as e:
        print(f"code_hashes: {e}", file=sys.stderr)
        return 1
    if not found:
        print("code_hashes: no corobench_code_ anchor in the objects given", file=sys.stderr)
        return 1
    Path(args.out).write_text(json.dumps({"format": "corobench-code", "hashes": found}, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
