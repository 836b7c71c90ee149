import tempfile
import unittest
from pathlib import Path

from report.context import UNKNOWN, compiler, compiler_path, first_line


class Context(unittest.TestCase):
    def test_what_cannot_be_found_is_unknown_and_never_an_error(self):
        cases = [
            ("no such program", ["/nonexistent/wine", "--version"], UNKNOWN),
            ("fails", ["/bin/sh", "-c", "echo 1.0; exit 1"], UNKNOWN),
            ("prints nothing", ["/bin/sh", "-c", "echo"], UNKNOWN),
            ("not UTF-8", ["/bin/sh", "-c", r"printf '\n\377 1.0\nmore\n'"], "\ufffd 1.0"),
            ("first line", ["/bin/sh", "-c", "printf 'gcc 12\\nCopyright\\n'"], "gcc 12"),
        ]
        for what, command, expected in cases:
            with self.subTest(what):
                self.assertEqual(first_line(command), expected)

    def test_the_compiler_comes_from_the_cache_or_cmakes_own_record(self):
        with tempfile.TemporaryDirectory() as directory:
            cached, recorded, empty = (Path(directory) / name for name in ("cached", "recorded", "empty"))
            cached.mkdir()
            (cached / "CMakeCache.txt").write_text("CMAKE_CXX_COMPILER_AR:FILEPATH=/usr/bin/ar\n"
                                                   "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/g++\n")
            (recorded / "CMakeFiles" / "3.25.1").mkdir(parents=True)
            (recorded / "CMakeCache.txt").write_text("CMAKE_CXX_COMPILER_AR:FILEPATH=/usr/bin/ar\n")
            (recorded / "CMakeFiles" / "3.25.1" / "CMakeCXXCompiler.cmake").write_text(
                'set(CMAKE_CXX_COMPILER "/usr/bin/clang++")\nset(CMAKE_CXX_COMPILER_ARG1 "")\n')
            self.assertEqual(compiler_path(cached), "/usr/bin/g++")
            self.assertEqual(compiler_path(recorded), "/usr/bin/clang++")
            self.assertIsNone(compiler_path(empty))
            self.assertEqual(compiler(empty), UNKNOWN)


if __name__ == "__main__":
    unittest.main()
