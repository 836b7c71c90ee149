"""Checks what a finished program says about itself in its PE image.

    check_binary.py --configuration NAME --objdump OBJDUMP --source DIR PROGRAM

Every configuration: processor, console subsystem, main-thread stack reserve, export table,
imported DLLs, and that the report is printed by the runtime DLL's own functions (main and
format_clocks reach them through the import slots, directly or through a function of the image
one call away). The Microsoft-mode programs besides: no Itanium-mangled name anywhere, the
pull-callback's member-function pointer called by one indirect branch with no test of a virtual
bit, and the stack probe's bytes as its source documents them.

The expectations are written out per configuration here rather than taken from the settings
tables, so that a wrong table shows up too.
"""
import argparse
import dataclasses
import pathlib
import re
import subprocess
import sys


@dataclasses.dataclass(frozen=True)
class Expected:
    format: str
    stack_reserve: int
    exports: tuple
    dlls: frozenset
    # function symbol -> the runtime functions it must reach through import slots
    calls: dict
    microsoft: bool  # built in Microsoft mode
    callback_yield: str = ""  # the pull-callback's yield, in Microsoft mode


GNU_DLLS = frozenset({"kernel32.dll", "msvcrt.dll"})
UCRT_DLLS = frozenset({"kernel32.dll", "ucrtbase.dll"})
# The 2015 runtime's printf and sprintf are inline functions over these two entries.
UCRT_CALLS = ("__stdio_common_vfprintf", "fflush", "putchar"), ("__stdio_common_vsprintf",)
CLASSIC_CALLS = ("printf", "fflush", "putchar"), ("sprintf",)

EXPECTED = {
    "corobench-gnu-x86": Expected(
        "pei-i386", 0x200000, ("_Z5rdtscv",), GNU_DLLS,
        {"_main": CLASSIC_CALLS[0], "__Z13format_clocksd": CLASSIC_CALLS[1]}, False),
    "corobench-gnu-x64": Expected(
        "pei-x86-64", 0x200000, ("_Z5rdtscv",), GNU_DLLS,
        {"main": CLASSIC_CALLS[0], "_Z13format_clocksd": CLASSIC_CALLS[1]}, False),
    "corobench-ms-x64": Expected(
        "pei-x86-64", 0x100000, (), UCRT_DLLS,
        {"main": UCRT_CALLS[0], "?format_clocks@@YAPEBDN@Z": UCRT_CALLS[1]}, True,
        "?callback_yield@@YAXPEAUCallbackTask@@H@Z"),
    "corobench-ms-x86": Expected(
        "pei-i386", 0x100000, (), UCRT_DLLS,
        {"_main": UCRT_CALLS[0], "?format_clocks@@YAPBDN@Z": UCRT_CALLS[1]}, True,
        "?callback_yield@@YAXPAUCallbackTask@@H@Z"),
    "corobench-ms2010-x86": Expected(
        "pei-i386", 0x100000, ("?rdtsc@@YA_KXZ",), frozenset({"kernel32.dll", "msvcr100.dll"}),
        {"_main": CLASSIC_CALLS[0], "?format_clocks@@YAPBDN@Z": CLASSIC_CALLS[1]}, True,
        "?callback_yield@@YAXPAUCallbackTask@@H@Z"),
}

# An Itanium-mangled name: _Z and a nested name, a length, or a special name (vtable, typeinfo,
# guard variable, local static); one more underscore in front on x86.
ITANIUM = re.compile(rb"(?<![A-Za-z0-9_])_?_Z(?:N|L|Z|T[VISHT]|GV|[1-9][0-9]*[A-Za-z_])")


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def headers(dump):
    """format, subsystem, stack reserve, export names, DLL names and import slots of `-p`."""
    image_base = int(re.search(r"\nImageBase\s+([0-9a-fA-F]+)", dump)[1], 16)
    exports = []
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\t[^\n]*\n)*)", dump)
    if table:
        exports = re.findall(r"\] (\S+)", table[1])
    slots = {}
    dlls = []
    # Each DLL's import slots begin at its first thunk, one word per name in its list.
    word = 4 if "pei-i386" in dump else 8
    thunks = re.findall(r"\n [0-9a-f]+\t[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ ([0-9a-f]+)", dump)
    sections = re.finditer(
        r"\n\tDLL Name: (\S+)\n\tvma:[^\n]*\n((?:\t[0-9a-f]+\t +[0-9]+ +[^\n]+\n)*)", dump)
    for first_thunk, section in zip(thunks, sections):
        dlls.append(section[1].lower())
        names = re.findall(r"\t[0-9a-f]+\t +[0-9]+ +(\S+)\n", section[2])
        for place, name in enumerate(names):
            slots[image_base + int(first_thunk, 16) + place * word] = name
    return {
        "format": re.search(r"file format (\S+)", dump)[1],
        "subsystem": re.search(r"\nSubsystem\s+([0-9a-f]+)", dump)[1],
        "stack_reserve": int(re.search(r"\nSizeOfStackReserve\s+([0-9a-f]+)", dump)[1], 16),
        "exports": tuple(exports),
        "dlls": dlls,
        "slots": slots,
    }


def disassembly(tool, program, symbol):
    """The instructions of one function, as `objdump -d` prints them."""
    text = objdump(tool, "-d", f"--disassemble={symbol}", program)
    return re.findall(r"\n +[0-9a-f]+:\t([^\n]*)", text)


def slot_addresses(instruction):
    """The addresses an instruction names: '# <address>' on x86-64, an absolute operand on x86."""
    found = [int(a, 16) for a in re.findall(r"# ([0-9a-f]+)", instruction)]
    found += [int(a, 16) for a in re.findall(r"(?<![\w(])0x([0-9a-f]{6,})", instruction)]
    return found


def runtime_uses(tool, program, slots, symbol, depth=1):
    """The import slots a function reads, and those of the image's functions it calls directly,
    `depth` calls deep (the 2015 runtime's printf is an inline function of the image)."""
    used = set()
    for instruction in disassembly(tool, program, symbol):
        used.update(slots[a] for a in slot_addresses(instruction) if a in slots)
        called = re.search(r"\bcall +[0-9a-f]+ <([^>+]+)>", instruction)
        if called and depth > 0:
            used |= runtime_uses(tool, program, slots, called[1], depth - 1)
    return used


def documented_bytes(source):
    """The bytes an assembly comment lists ('//   48 8D 4C 24 18   lea ...'), and its total."""
    text = pathlib.Path(source).read_text()
    encoded = []
    for line in re.findall(r"^//   ((?:[0-9A-F]{2} )+) ", text, re.M):
        encoded += [int(b, 16) for b in line.split()]
    total = int(re.search(r"^// (\d+) bytes", text, re.M)[1])
    return bytes(encoded), total


def function_bytes(tool, program, symbol, length):
    text = objdump(tool, "-d", f"--disassemble={symbol}", program)
    found = []
    for row in re.findall(r"\n +[0-9a-f]+:\t((?:[0-9a-f]{2} )+)", text):
        found += [int(b, 16) for b in row.split()]
    return bytes(found[:length])


def check(configuration, tool, source, program):
    """Every way the program differs from what its configuration expects."""
    expected = EXPECTED[configuration]
    failures = []
    image = headers(objdump(tool, "-p", program))
    if image["format"] != expected.format:
        failures.append(f"file format {image['format']}, expected {expected.format}")
    if int(image["subsystem"], 16) != 3:
        failures.append(f"subsystem {image['subsystem']}, expected 3 (Windows CUI)")
    if image["stack_reserve"] != expected.stack_reserve:
        failures.append(f"stack reserve {image['stack_reserve']:#x}, expected {expected.stack_reserve:#x}")
    if image["exports"] != expected.exports:
        failures.append(f"exports {list(image['exports'])}, expected {list(expected.exports)}")
    if set(image["dlls"]) != expected.dlls:
        failures.append(f"imported DLLs {sorted(set(image['dlls']))}, expected {sorted(expected.dlls)}")
    runtime = sorted(expected.dlls - {"kernel32.dll"})[0]
    for symbol, wanted in expected.calls.items():
        used = runtime_uses(tool, program, image["slots"], symbol)
        for name in wanted:
            if name not in used:
                failures.append(f"{symbol} does not reach {name} of {runtime} (it reaches {sorted(used)})")
    if expected.microsoft:
        failures += check_microsoft(expected, tool, source, program, image)
    return failures


def check_microsoft(expected, tool, source, program, image):
    failures = []
    names = re.findall(r"\) 0x[0-9a-f]+ (\S+)", objdump(tool, "-t", program))
    if not names:
        failures.append("no symbol table: the functions cannot be found")
    itanium = [name for name in names + list(image["exports"]) if ITANIUM.match(name.encode())]
    if itanium:
        failures.append(f"{len(itanium)} Itanium-mangled symbols, such as {itanium[:3]}")
    in_bytes = ITANIUM.search(pathlib.Path(program).read_bytes())
    if in_bytes:
        failures.append(f"an Itanium-mangled name at file offset {in_bytes.start():#x}")
    # One word of member pointer, called at once: no virtual bit to test, no this to adjust.
    code = disassembly(tool, program, expected.callback_yield)
    branches = [i for i in code if re.search(r"\b(call|jmp) +\*", i)]
    if len(branches) != 1 or any(re.search(r"\btest +\$0x1,", i) for i in code):
        failures.append(f"{expected.callback_yield}: not one indirect branch without a test: {code}")
    processor = "x86" if expected.format == "pei-i386" else "x64"
    encoded, total = documented_bytes(pathlib.Path(source) / "vcruntime" / f"chkstk_{processor}.cpp")
    if len(encoded) != total:
        failures.append(f"chkstk_{processor}.cpp lists {len(encoded)} bytes and says {total}")
    built = function_bytes(tool, program, "__chkstk", len(encoded))
    if built != encoded:
        failures.append(f"__chkstk is {built.hex(' ')}, its comment says {encoded.hex(' ')}")
    return failures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--configuration", required=True, choices=sorted(EXPECTED))
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--source", required=True, help="the project's source directory")
    parser.add_argument("program")
    args = parser.parse_args(argv)
    failures = check(args.configuration, args.objdump, args.source, args.program)
    for failure in failures:
        print(f"{args.program}: {failure}", file=sys.stderr)
    if not failures:
        print(f"{args.configuration}: as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
