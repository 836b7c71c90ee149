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


if __name__ == "__main__":
    unittest.main()
