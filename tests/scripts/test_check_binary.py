"""tests/check_binary.py: what a program must show, as it follows from its configuration's table."""

import shutil
import tempfile
import unittest
from pathlib import Path

from config import configurations
from tests import check_binary
from tests.check_binary import (CLASSIC_CALLS, JUMP_ROW_COPIES, PAIR_ROW_COPIES, UCRT_CALLS,
                                Expected)
from tests.scripts.sandbox import REPO

GNU_DLLS = frozenset({"kernel32.dll", "msvcrt.dll"})
MICROSOFT_DLLS = frozenset({"kernel32.dll"})


def underscored(names):
    return tuple("_" + name for name in names)


# Written out rather than derived, so that a wrong table or a wrong derivation shows: what the
# programs of the configurations made before derivation were checked against.
PINNED = {
    "corobench-gnu-x86": Expected(
        "pei-i386", 0x200000, ("_Z5rdtscv",), GNU_DLLS,
        {"_main": CLASSIC_CALLS[0], "__Z13format_clocksd": CLASSIC_CALLS[1]}, False),
    "corobench-gnu-x64": Expected(
        "pei-x86-64", 0x200000, ("_Z5rdtscv",), GNU_DLLS,
        {"main": CLASSIC_CALLS[0], "_Z13format_clocksd": CLASSIC_CALLS[1]}, False),
    "corobench-ms-x64": Expected(
        "pei-x86-64", 0x100000, (), MICROSOFT_DLLS,
        {"main": UCRT_CALLS[0], "?format_clocks@@YAPEBDN@Z": UCRT_CALLS[1]}, True,
        "?callback_yield@@YAXPEAUCallbackTask@@H@Z", JUMP_ROW_COPIES),
    "corobench-ms-x86": Expected(
        "pei-i386", 0x100000, (), MICROSOFT_DLLS,
        {"_main": underscored(UCRT_CALLS[0]),
         "?format_clocks@@YAPBDN@Z": underscored(UCRT_CALLS[1])}, True,
        "?callback_yield@@YAXPAUCallbackTask@@H@Z", JUMP_ROW_COPIES),
    "corobench-ms2010-x86": Expected(
        "pei-i386", 0x100000, ("?rdtsc@@YA_KXZ",), MICROSOFT_DLLS,
        {"_main": underscored(CLASSIC_CALLS[0]),
         "?format_clocks@@YAPBDN@Z": underscored(CLASSIC_CALLS[1])}, True,
        "?callback_yield@@YAXPAUCallbackTask@@H@Z", JUMP_ROW_COPIES + PAIR_ROW_COPIES),
}

# A whole table to vary: every setting the reader asks for.
GNU_X64 = {
    "PROCESSOR": "x64", "TOOLCHAIN": "gnu", "COMPILER": "gcc", "RUNTIME": "msvcrt",
    "REGISTER_PAIR": "1", "SKIPPED_FLAG": "jump-buffer", "JUMP_ENTRY": "_setjmp",
    "EXPORT_RDTSC": "1", "COUNTER_THROUGH_EXPORT": "0", "STACK_RESERVE": "0x200000",
    "CONTEXT_ALIGNMENT": "0", "CONSUMER_FORWARDER": "0", "JUMP_FUNCTION": "0",
    "MS_COMPATIBILITY": "none"}


def write_project(root, name, settings):
    """The one table in a project directory, beside the build's reader of tables."""
    (root / "config").mkdir()
    (root / "cmake").mkdir()
    shutil.copy(configurations.READER, root / "cmake")
    words = "\n  ".join(f"{setting} {value}" for setting, value in settings.items())
    (root / "config" / f"{name}.cmake").write_text(f"corobench_configuration(\n  {words})\n")


class Derivation(unittest.TestCase):
    def test_the_configurations_written_before_come_to_what_was_written_out(self):
        tables = check_binary.tables(REPO)
        for name, pinned in PINNED.items():
            with self.subTest(name):
                self.assertEqual(check_binary.expectation(tables[name]), pinned)

    def test_a_new_table_is_read_and_derived(self):
        cases = [
            # (what, settings changed from GNU_X64, what its program must show)
            ("GNU x64 with no export and the 2010 runtime's DLL",
             {"EXPORT_RDTSC": "0", "RUNTIME": "msvcr100", "STACK_RESERVE": "0x300000"},
             Expected("pei-x86-64", 0x300000, (), frozenset({"kernel32.dll", "msvcr100.dll"}),
                      {"main": CLASSIC_CALLS[0], "_Z13format_clocksd": CLASSIC_CALLS[1]}, False)),
            ("Microsoft x64 with the export, the register pair and the 2010 runtime",
             {"TOOLCHAIN": "ms", "COMPILER": "clang-cl", "RUNTIME": "msvcr100"},
             Expected("pei-x86-64", 0x200000, ("?rdtsc@@YA_KXZ",), MICROSOFT_DLLS,
                      {"main": CLASSIC_CALLS[0], "?format_clocks@@YAPEBDN@Z": CLASSIC_CALLS[1]},
                      True, "?callback_yield@@YAXPEAUCallbackTask@@H@Z",
                      JUMP_ROW_COPIES + PAIR_ROW_COPIES)),
        ]
        for what, changed, wanted in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as directory:
                write_project(Path(directory), "corobench-new", {**GNU_X64, **changed})
                tables = check_binary.tables(directory)
                self.assertEqual(check_binary.expectation(tables["corobench-new"]), wanted)

    def test_a_runtime_without_known_functions_is_refused(self):
        with self.assertRaisesRegex(ValueError, "runtime msvcr90"):
            check_binary.expectation({**GNU_X64, "RUNTIME": "msvcr90"})


class HotEntries(unittest.TestCase):
    def test_the_entries_lie_first_in_the_code_each_on_a_line(self):
        entries = ("save", "restore", "copy")
        placed = [(0, "save"), (0, "save"), (0xC0, "restore"), (0x180, "copy"), (0x2E0, "cold")]
        cases = [
            # (what, symbols of the code, what each failure says)
            ("as linked", placed, []),
            ("after other code", [(0x40, "save"), (0xC0, "restore"), (0x100, "copy"), (0, "cold")],
             ["save at 0x40 in the code, not at its start", "['cold'] among"]),
            ("off a line", [(0, "save"), (0x90, "restore"), (0x180, "copy")],
             ["restore at 0x90 in the code, not on a 64-byte boundary"]),
            ("out of order", [(0, "save"), (0x180, "restore"), (0xC0, "copy")],
             ["not in their order"]),
            ("one missing", [(0, "save"), (0xC0, "restore")],
             ["no symbol of the runtime's hot entries ['copy']"]),
        ]
        for what, symbols, said in cases:
            with self.subTest(what):
                failures = check_binary.check_hot_entries(symbols, entries)
                self.assertEqual(len(failures), len(said), failures)
                for failure, words in zip(failures, said):
                    self.assertIn(words, failure)


# objdump -p's decoded unwind entry of corobench-ms-x64's stack probe, as built (two pushes).
PROBE_ENTRY = """\
 0000000140006d3c (rva: 00006d3c): 0000000140004144 - 0000000140004180
\tVersion: 1, Flags: none
\tNbr codes: 2, Prologue size: 0x04, Frame offset: 0x0, Frame reg: none
\t  pc+0x04: push r11
\t  pc+0x02: push r10
 0000000140006d44 (rva: 00006d44): 0000000140004190 - 00000001400042f7
\tVersion: 1, Flags: none
"""


class UnwindEntries(unittest.TestCase):
    def test_the_pushes_a_sequence_begins_with(self):
        cases = [
            (bytes.fromhex("55 41 57 48 89 e5"), [(1, "rbp"), (3, "r15")]),
            (bytes.fromhex("53 41 50 41 54 c3"), [(1, "rbx"), (3, "r8"), (5, "r12")]),
            (bytes.fromhex("41 8b 00 50"), []),  # a push after the first instruction is no save
            (bytes.fromhex("48 89 11 c3"), []),
            (b"", []),
        ]
        for encoded, wanted in cases:
            with self.subTest(encoded.hex(" ")):
                self.assertEqual(check_binary.pushes(encoded), wanted)

    def test_the_entry_of_a_sequence_that_pushes_is_what_objdump_prints(self):
        probe = bytes.fromhex("41 52 41 53") + bytes(56)
        self.assertEqual(check_binary.unwind_entry(PROBE_ENTRY, 0x140004144),
                         check_binary.expected_unwind(0x140004144, probe))
        # One byte longer, or one push fewer, is another entry.
        self.assertNotEqual(check_binary.unwind_entry(PROBE_ENTRY, 0x140004144),
                            check_binary.expected_unwind(0x140004144, probe + b"\xc3"))
        self.assertNotEqual(check_binary.unwind_entry(PROBE_ENTRY, 0x140004144),
                            check_binary.expected_unwind(0x140004144, probe[2:] + bytes(2)))

    def test_a_function_without_an_entry_has_none(self):
        self.assertIsNone(check_binary.unwind_entry(PROBE_ENTRY, 0x140004100))
        self.assertIsNone(check_binary.expected_unwind(0x140004100, bytes.fromhex("48 89 11 c3")))


if __name__ == "__main__":
    unittest.main()
