"""Checks what a finished program says about itself in its PE image.

    check_binary.py --configuration NAME --objdump OBJDUMP --source DIR PROGRAM

Every configuration: processor, console subsystem, main-thread stack reserve, export table,
imported DLLs, and that the report is printed by the runtime's own functions: in the GNU programs
the runtime DLL's (main and format_clocks reach them through the import slots, directly or
through a function of the image one call away), in the Microsoft programs the static runtime's,
linked into the image (main and format_clocks call them, directly or one call away).

The Microsoft-mode programs besides: kernel32.dll their only DLL, and only functions from a list
of those that Windows' kernel32.dll exports; no Itanium-mangled name anywhere; the pull-callback's
member-function pointer called by one indirect branch with no test of a virtual bit; the bytes
of the stack probe and of the jump-buffer save and restore as their sources document them, and on
x86-64 an unwind entry for each of them that pushes, saying its pushes; the runtime's entries that
the rows' transfers call (static_runtime/hot_<processor>.order) first in the code, in that order,
each on a 64-byte boundary, so that no change to other code moves them; on x86-64 the
separate-stack coroutine's trampoline, which the restore enters 8 bytes off the calling
convention, realigning its stack before it calls anything; each
copy of a stack-copying row's transfer (out in its yield, in in its resume, wherever the compiler
put the resume) one call of the static runtime's memcpy; and no catch handler, since the static
runtime ends the program at a throw.

The expectations follow from the configuration's settings table (config/<name>.cmake, read by
config/configurations.py), so that a configuration added as one table is checked as it is added;
tests/scripts/test_check_binary.py pins what they come to for the configurations written before,
so that a wrong table or a wrong derivation shows up there.
"""
import argparse
import dataclasses
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
from config import configurations  # noqa: E402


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
    # Microsoft mode: the functions holding a stack-copying row's copies -> how many of them there
    # are (a regular expression of their symbols matches each)
    copies: tuple = ()


MICROSOFT_DLLS = frozenset({"kernel32.dll"})
# What the Microsoft programs may import, all of it exported by kernel32.dll on every Windows
# they run on (written out here, apart from static_runtime/kernel32.def, which makes the import
# library): the start-up and exit, the heap, the standard handles and WriteFile, the cookie's
# seed, the fibers.
KERNEL32_FUNCTIONS = frozenset({
    "GetCommandLineA", "ExitProcess", "GetProcessHeap", "HeapAlloc", "HeapFree", "GetStdHandle",
    "WriteFile", "GetSystemTimeAsFileTime", "QueryPerformanceCounter", "GetCurrentProcessId",
    "GetCurrentThreadId", "ConvertThreadToFiber", "CreateFiber", "SwitchToFiber"})
# The 2015 runtime's printf and sprintf are inline functions over these two entries.
UCRT_CALLS = ("__stdio_common_vfprintf", "fflush", "putchar"), ("__stdio_common_vsprintf",)
CLASSIC_CALLS = ("printf", "fflush", "putchar"), ("sprintf",)


def decorated(names, processor):
    """C functions' symbols: a leading underscore on x86."""
    return tuple(("_" if processor == "x86" else "") + name for name in names)


# The functions that hold the copies of a stack-copying row's transfer: the yields (the copy
# out), the jump-buffer row's resume, and the producer loop into which the register-pair row's
# resume is expanded (the copy in).
JUMP_ROW_COPIES = (
    (r"\?\?\$stack_copy_yield@URowCopies@@@@.*StackCopyTask@UJumpBuffer@@", 1),
    (r"\?\?\$stack_copy_resume@URowCopies@@@@.*StackCopyTask@UJumpBuffer@@", 1))
PAIR_ROW_COPIES = (
    (r"\?\?\$stack_copy_yield@URowCopies@@@@.*StackCopyTask@USwitchContext@@", 1),
    (r"\?\?\$run_stack_copy@USwitchContext@@URowCopies@@", 1))

# Each runtime's entries that main and format_clocks reach.
RUNTIME_CALLS = {"ucrtbase": UCRT_CALLS, "msvcrt": CLASSIC_CALLS, "msvcr100": CLASSIC_CALLS}
FORMATS = {"x86": "pei-i386", "x64": "pei-x86-64"}


def expectation(settings):
    """What the program of a configuration's settings table ({setting: value as written}) must
    show. Microsoft mode is clang-cl's, as the build decides it; the GNU programs import their
    runtime's DLL, the Microsoft ones link the static runtime and import kernel32.dll alone."""
    processor, runtime = settings["PROCESSOR"], settings["RUNTIME"]
    if processor not in FORMATS:
        raise ValueError(f"no PE format known for the processor {processor}")
    if runtime not in RUNTIME_CALLS:
        raise ValueError(f"no printing functions known of the runtime {runtime}")
    printing, formatting = RUNTIME_CALLS[runtime]
    main_symbol = decorated(("main",), processor)[0]
    common = dict(format=FORMATS[processor], stack_reserve=int(settings["STACK_RESERVE"], 0))
    rdtsc = int(settings["EXPORT_RDTSC"], 0) != 0
    if settings["COMPILER"] != "clang-cl":
        # Export and import names take no x86 underscore: the export is the Itanium symbol as it
        # is, and the runtime's import slots are named as its DLL names its functions.
        return Expected(
            **common, exports=("_Z5rdtscv",) if rdtsc else (),
            dlls=frozenset({"kernel32.dll", runtime + ".dll"}),
            calls={main_symbol: printing,
                   decorated(("_Z13format_clocksd",), processor)[0]: formatting},
            microsoft=False)
    # The static runtime's functions are reached by their C symbols, which x86 decorates; a
    # Microsoft-mangled pointer says its width (PE on x64) before its const (B) or not (A).
    pointer = "PE" if processor == "x64" else "P"
    copies = JUMP_ROW_COPIES
    if int(settings["REGISTER_PAIR"], 0) != 0:
        copies += PAIR_ROW_COPIES
    return Expected(
        **common, exports=("?rdtsc@@YA_KXZ",) if rdtsc else (), dlls=MICROSOFT_DLLS,
        calls={main_symbol: decorated(printing, processor),
               f"?format_clocks@@YA{pointer}BDN@Z": decorated(formatting, processor)},
        microsoft=True, callback_yield=f"?callback_yield@@YAX{pointer}AUCallbackTask@@H@Z",
        copies=copies)


def tables(source=ROOT):
    """{name: settings} of the configurations of the project at source."""
    source = pathlib.Path(source)
    return configurations.configurations(source / "config", source / "cmake" / "configuration.cmake")


# The assembly of the Microsoft programs' static runtime: per processor, each source and the
# symbols of its sequences, in the order its comments list them.
ASSEMBLY = {
    "x86": (("chkstk_x86.cpp", ("__chkstk",)),
            ("jump_buffer_x86.cpp", ("_runtime_setjmp3", "_runtime_longjmp"))),
    "x64": (("chkstk_x64.cpp", ("__chkstk",)),
            ("jump_buffer_x64.cpp", ("runtime_setjmp", "runtime_longjmp"))),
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
        "dump": dump,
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


def called_functions(instructions):
    """The image's functions that instructions call directly, by symbol, tail calls (a jump to a
    function's first instruction) included."""
    found = (re.search(r"\b(?:call|jmp) +[0-9a-f]+ <([^>+]+)>", i) for i in instructions)
    return [m[1] for m in found if m]


def runtime_uses(tool, program, slots, symbol, depth=1):
    """The import slots a function reads and the image's functions it calls directly, and those
    of the functions it calls, `depth` calls deep (the 2015 runtime's printf is an inline
    function of the image): (slot names, function symbols)."""
    code = disassembly(tool, program, symbol)
    used = {slots[a] for i in code for a in slot_addresses(i) if a in slots}
    called = set(called_functions(code))
    if depth > 0:
        for function in set(called):
            deeper_slots, deeper_calls = runtime_uses(tool, program, slots, function, depth - 1)
            used |= deeper_slots
            called |= deeper_calls
    return used, called


def documented_bytes(source):
    """Each assembly sequence an assembly comment lists ('//   48 8D 4C 24 18   lea ...'),
    ended by its total ('// 42 bytes'): a list of (bytes, total)."""
    blocks = []
    encoded = []
    for line in pathlib.Path(source).read_text().splitlines():
        listed = re.match(r"//   ((?:[0-9A-F]{2} )+) ", line)
        if listed:
            encoded += [int(b, 16) for b in listed[1].split()]
        total = re.match(r"// (\d+) bytes", line)
        if total:
            blocks.append((bytes(encoded), int(total[1])))
            encoded = []
    return blocks


# x86-64's general registers by number, as push encodes them (0x50 + number, after 0x41 for r8
# to r15) and as objdump names them in an unwind entry.
REGISTERS = ("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi") + tuple(
    f"r{number}" for number in range(8, 16))


def pushes(encoded):
    """The pushes a sequence begins with: [(offset just past the push, register)]."""
    found = []
    at = 0
    while at < len(encoded):
        extended = encoded[at] == 0x41
        opcode = encoded[at + extended] if at + extended < len(encoded) else None
        if opcode is None or not 0x50 <= opcode <= 0x57:
            break
        at += extended + 1
        found.append((at, REGISTERS[opcode - 0x50 + 8 * extended]))
    return found


def expected_unwind(begin, encoded):
    """objdump -p's text of the unwind entry of a leaf sequence at `begin` that saves what it
    pushes first, or None for one that pushes nothing (a leaf that keeps its stack pointer needs
    no entry). The codes come last first, each at the end of its push."""
    saved = pushes(encoded)
    if not saved:
        return None
    codes = "".join(f"\t  pc+{end:#04x}: push {register}\n" for end, register in reversed(saved))
    return (f"{begin:016x} - {begin + len(encoded):016x}\n\tVersion: 1, Flags: none\n"
            f"\tNbr codes: {len(saved)}, Prologue size: {saved[-1][0]:#04x}, Frame offset: 0x0, "
            f"Frame reg: none\n{codes}")


def unwind_entry(dump, begin):
    """objdump -p's text of the unwind entry of the function at `begin`, as expected_unwind
    writes it, or None where the function table has none."""
    found = re.search(rf"\(rva: [0-9a-f]+\): ({begin:016x} - [0-9a-f]+\n\t[^\n]*\n\t[^\n]*\n"
                      r"(?:\t  pc[^\n]*\n)*)", dump)
    return found[1] if found else None


def function_address(tool, program, symbol):
    text = objdump(tool, "-d", f"--disassemble={symbol}", program)
    return int(re.search(rf"\n([0-9a-f]+) <{re.escape(symbol)}>:", text)[1], 16)


def function_bytes(tool, program, symbol, length):
    text = objdump(tool, "-d", f"--disassemble={symbol}", program)
    found = []
    for row in re.findall(r"\n +[0-9a-f]+:\t((?:[0-9a-f]{2} )+)", text):
        found += [int(b, 16) for b in row.split()]
    return bytes(found[:length])


# The separate-stack coroutine's trampoline, which the first restore of a prepared buffer enters
# with the stack pointer on a 16-byte boundary where a call leaves it 8 bytes off one
# (mechanisms/separate_stack.cpp).
TRAMPOLINE = "?stack_trampoline@@YAXXZ"


def check_trampoline(tool, program):
    """On x86-64: the trampoline puts its stack pointer on a 16-byte boundary before its first
    call, so that every frame under it is where the calling convention puts it."""
    code = disassembly(tool, program, TRAMPOLINE)
    calls = [k for k, instruction in enumerate(code) if re.search(r"\bcall", instruction)]
    realigned = [k for k, instruction in enumerate(code)
                 if re.search(r"\band +\$0xfffffffffffffff0,%rsp$", instruction)]
    if not code or not realigned or (calls and realigned[0] > calls[0]):
        return [f"{TRAMPOLINE} does not realign its stack before it calls: {code[:12]}"]
    return []


def hot_entries(source, processor):
    """The symbols of the static runtime's entries that the link puts first in the code, in
    order (a list of names, one a line, and comments)."""
    listed = (pathlib.Path(source) / "static_runtime" / f"hot_{processor}.order").read_text()
    names = [line.strip() for line in listed.splitlines()]
    return decorated([name for name in names if name and not name.startswith("#")], processor)


def check_hot_entries(symbols, entries):
    """Every way the code's symbols ([(offset in the code's section, name)]) differ from the
    entries lying first in the code, in their order, each on a line of its own: the first at the
    section's start, each on a 64-byte boundary after the one before, nothing else among them."""
    offsets = {}
    for offset, name in symbols:
        offsets.setdefault(name, offset)
    missing = [entry for entry in entries if entry not in offsets]
    if missing:
        return [f"no symbol of the runtime's hot entries {missing}"]
    failures = []
    placed = [offsets[entry] for entry in entries]
    if placed[0] != 0:
        failures.append(f"{entries[0]} at {placed[0]:#x} in the code, not at its start")
    for entry, offset in zip(entries, placed):
        if offset % 64:
            failures.append(f"{entry} at {offset:#x} in the code, not on a 64-byte boundary")
    if placed != sorted(placed):
        failures.append(f"the hot entries lie at {[hex(o) for o in placed]}, not in their order {entries}")
    among = sorted({name for offset, name in symbols if offset <= max(placed) and name not in entries})
    if among:
        failures.append(f"{among[:3]} among the runtime's hot entries {entries}")
    return failures


def code_symbols(dump, sections):
    """[(offset in the code's section, name)] of `objdump -t`, the code's section found in
    `objdump -h`."""
    code = int(re.search(r"\n +(\d+) \.text ", sections)[1]) + 1
    return [(int(offset, 16), name)
            for number, offset, name in re.findall(r"\(sec +(-?\d+)\).*\) 0x([0-9a-f]+) (\S+)", dump)
            if int(number) == code]


def check(configuration, tool, source, program):
    """Every way the program differs from what its configuration expects."""
    expected = expectation(tables(source)[configuration])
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
    for symbol, wanted in expected.calls.items():
        slots, called = runtime_uses(tool, program, image["slots"], symbol)
        # The GNU programs' runtime is a DLL, the Microsoft programs' is in the image.
        reached, where = (called, "the static runtime") if expected.microsoft else (
            slots, sorted(expected.dlls - {"kernel32.dll"})[0])
        for name in wanted:
            if name not in reached:
                failures.append(f"{symbol} does not reach {name} of {where} (it reaches {sorted(reached)})")
    if expected.microsoft:
        failures += check_microsoft(expected, tool, source, program, image)
    return failures


def check_microsoft(expected, tool, source, program, image):
    failures = []
    symbol_table = objdump(tool, "-t", program)
    names = re.findall(r"\) 0x[0-9a-f]+ (\S+)", symbol_table)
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
    imported = set(image["slots"].values())
    if not imported <= KERNEL32_FUNCTIONS:
        failures.append(f"imports beyond the allowed kernel32 functions: {sorted(imported - KERNEL32_FUNCTIONS)}")
    for source_name, symbols in ASSEMBLY[processor]:
        blocks = documented_bytes(pathlib.Path(source) / "static_runtime" / source_name)
        if len(blocks) != len(symbols):
            failures.append(f"{source_name} documents {len(blocks)} sequences, expected {len(symbols)}")
        for (encoded, total), symbol in zip(blocks, symbols):
            if len(encoded) != total:
                failures.append(f"{source_name} lists {len(encoded)} bytes for {symbol} and says {total}")
            built = function_bytes(tool, program, symbol, len(encoded))
            if built != encoded:
                failures.append(f"{symbol} is {built.hex(' ')}, its comment says {encoded.hex(' ')}")
            if processor == "x64":
                begin = function_address(tool, program, symbol)
                wanted, found = expected_unwind(begin, encoded), unwind_entry(image["dump"], begin)
                if wanted and found != wanted:
                    failures.append(f"{symbol}'s unwind entry is {found!r}, expected {wanted!r}")
    failures += check_hot_entries(code_symbols(symbol_table, objdump(tool, "-h", program)),
                                  hot_entries(source, processor))
    if processor == "x64":
        failures += check_trampoline(tool, program)
    failures += check_copies(expected, tool, program, image, names, processor)
    handlers = [name for name in names if re.match(r"\?catch\$|\$tryMap\$", name)]
    if handlers:
        failures.append(f"catch handlers, which the static runtime does not serve: {handlers[:3]}")
    return failures


def check_copies(expected, tool, program, image, names, processor):
    """Each function that holds a stack-copying row's copy calls the static runtime's memcpy
    exactly once, itself or through a function of the image one call away (save_slice, where
    the compiler keeps it out of line), and nothing through an import slot itself."""
    failures = []
    memcpy = decorated(("runtime_memcpy",), processor)[0]
    for pattern, count in expected.copies:
        holders = sorted({name for name in names if re.match(pattern, name)})
        if len(holders) != count:
            failures.append(f"{len(holders)} functions match {pattern}, expected {count}: {holders}")
        for holder in holders:
            code = disassembly(tool, program, holder)
            calls = called_functions(code)
            for function in set(calls) - {memcpy}:
                calls += called_functions(disassembly(tool, program, function))
            slots = {image["slots"][a] for i in code for a in slot_addresses(i) if a in image["slots"]}
            copies = calls.count(memcpy)
            if copies != 1 or slots:
                failures.append(f"{holder} makes {copies} calls of {memcpy} and uses the imports "
                                f"{sorted(slots)}; expected one call and none")
    return failures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--configuration", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--source", required=True, help="the project's source directory")
    parser.add_argument("program")
    args = parser.parse_args(argv)
    try:
        known = tables(args.source)
        if args.configuration not in known:
            parser.error(f"no configuration {args.configuration} in {args.source}/config "
                         f"(there are {', '.join(known)})")
        failures = check(args.configuration, args.objdump, args.source, args.program)
    except ValueError as refusal:
        # A table the check cannot read or derive from fails it, said in a line.
        print(f"{args.configuration}: {refusal}", file=sys.stderr)
        return 1
    for failure in failures:
        print(f"{args.program}: {failure}", file=sys.stderr)
    if not failures:
        print(f"{args.configuration}: as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
