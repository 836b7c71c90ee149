import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from report.context import UNKNOWN, collect, compiler, compiler_path, first_line, processor, processor_model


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

    def test_the_processor_and_its_model_from_cpuinfo_or_unknown(self):
        with tempfile.TemporaryDirectory() as directory:
            info = Path(directory) / "cpuinfo"
            cases = [
                # (cpuinfo, name, model)
                ("processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 1\n"
                 "model name\t: AMD EPYC 7B13\nstepping\t: 0\n\nprocessor\t: 1\nmodel\t\t: 9\n",
                 "AMD EPYC 7B13", {"vendor": "AuthenticAMD", "family": "25", "model": "1", "stepping": "0"}),
                ("processor\t: 0\nvendor_id\t: GenuineIntel\n", UNKNOWN,
                 {"vendor": "GenuineIntel", "family": None, "model": None, "stepping": None}),
                ("", UNKNOWN, None),
            ]
            for text, name, model in cases:
                with self.subTest(name=name, model=model):
                    info.write_text(text)
                    self.assertEqual((processor(info), processor_model(info)), (name, model))
            self.assertIsNone(processor_model(Path(directory) / "none"))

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

    def test_the_commit_is_that_of_the_tree_the_programs_were_built_from(self):
        with tempfile.TemporaryDirectory() as directory:
            here, there, build = (Path(directory) / name for name in ("here", "there", "build"))
            commits = {}
            for tree in (here, there):
                tree.mkdir()
                git = ["git", "-C", str(tree), "-c", "user.name=t", "-c", "user.email=t@t"]
                subprocess.run(git[:3] + ["init", "-q"], check=True)
                (tree / "f").write_text(tree.name)
                subprocess.run(git + ["add", "f"], check=True)
                subprocess.run(git + ["commit", "-qm", tree.name], check=True)
                commits[tree] = first_line(["git", "-C", str(tree), "rev-parse", "HEAD"])
            (there / "g").write_text("uncommitted")

            def built(trees):
                shutil.rmtree(build, ignore_errors=True)
                for name, tree in trees.items():
                    (build / name).mkdir(parents=True)
                    (build / name / "CMakeCache.txt").write_text(f"CMAKE_HOME_DIRECTORY:INTERNAL={tree}\n")
                return collect(here, build, list(trees))

            cases = [
                # (what, the tree each configuration's cache names, commit, clean)
                ("built here", {"a": here, "b": here}, commits[here], True),
                ("built in another tree", {"a": there, "b": there}, commits[there], False),
                ("no cache: the tree the tool runs from", {}, commits[here], True),
                ("built in two trees", {"a": here, "b": there}, UNKNOWN, UNKNOWN),
            ]
            for what, trees, commit, clean in cases:
                with self.subTest(what):
                    context = built(trees)
                    self.assertEqual((context["commit"], context["clean"]), (commit, clean))


if __name__ == "__main__":
    unittest.main()
