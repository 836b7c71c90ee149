"""config/configurations.py: the tables of config/ read as the build reads them, the GNU-ABI twin of
each one compiled by clang-cl, and CMakePresets.json written from them."""

import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from config import configurations
from tests.scripts.sandbox import REPO

NAMES = configurations.setting_names()


def words(**settings):
    """A table's words: every setting (a placeholder where not given), then those not known."""
    given = {name: settings.pop(name, "v") for name in NAMES}
    return [word for pair in list(given.items()) + list(settings.items()) for word in pair]


def write_table(directory, name, table_words):
    # A comment that names the call, a setting and a parenthesis, as the real tables' do.
    (directory / f"{name}.cmake").write_text(
        "# Read by corobench_configuration() (COMPILER gcc is another's).\n"
        "corobench_configuration(\n  "
        + "\n  ".join(" ".join(table_words[k:k + 2]) for k in range(0, len(table_words), 2))
        + ")\n")


def cmake_reads(directory, name):
    """(exit status, {setting: value}, output) of cmake/configuration.cmake loading the table."""
    script = Path(directory) / "load.cmake.script"
    script.write_text(f'include("{REPO}/cmake/configuration.cmake")\n'
                      f'set(COROBENCH_CONFIG_DIR "{directory}")\n'
                      f'corobench_load_configuration({name})\n'
                      'foreach(s IN LISTS COROBENCH_SETTING_NAMES)\n'
                      '  message("${s}=${COROBENCH_${s}}")\n'
                      'endforeach()\n')
    done = subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True)
    read = dict(line.split("=", 1) for line in done.stderr.splitlines() if "=" in line)
    return done.returncode, read, done.stderr


class Reader(unittest.TestCase):
    def test_a_table_is_taken_or_refused_as_the_build_takes_or_refuses_it(self):
        lacking = words()
        at = lacking.index("JUMP_ENTRY")
        cases = [
            # (what, the table's words, what the refusal names, or None where it is taken)
            ("whole, values as written", words(SKIPPED_FLAG="register-pair", MS_COMPATIBILITY="19.00"),
             None),
            ("a setting lacking", lacking[:at] + lacking[at + 2:], "lacks the setting JUMP_ENTRY"),
            ("a setting without its value", lacking[:at + 1] + lacking[at + 2:],
             "lacks the setting JUMP_ENTRY"),
            ("an unknown setting", words(FLAVOUR="sweet"),
             "unknown configuration settings: FLAVOUR"),
        ]
        for what, table, refusal in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as directory:
                write_table(Path(directory), "corobench-case", table)
                status, cmake_read, output = cmake_reads(directory, "corobench-case")
                if refusal:
                    with self.assertRaisesRegex(ValueError, refusal):
                        configurations.configurations(Path(directory))
                    self.assertNotEqual(status, 0, output)
                    self.assertIn(refusal, output)
                else:
                    read = configurations.configurations(Path(directory))["corobench-case"]
                    self.assertEqual(status, 0, output)
                    self.assertEqual(read, cmake_read)
                    self.assertEqual(read["SKIPPED_FLAG"], "register-pair")

    def test_a_file_without_a_table_is_refused(self):
        with tempfile.TemporaryDirectory() as directory:
            (Path(directory) / "corobench-empty.cmake").write_text("# corobench_configuration(PROCESSOR x86)\n")
            with self.assertRaisesRegex(ValueError, "corobench-empty.cmake holds 0"):
                configurations.configurations(Path(directory))

    def test_clang_cl_configurations_have_a_twin_and_names_go_by_processor(self):
        with tempfile.TemporaryDirectory() as directory:
            config = Path(directory)
            for name, processor, compiler in [("b-ms", "x86", "clang-cl"), ("a-gnu", "x86", "gcc"),
                                              ("c-ms", "x64", "clang-cl")]:
                write_table(config, name, words(PROCESSOR=processor, COMPILER=compiler))
            self.assertEqual(configurations.twins(config), {"b-ms": "b-ms-gnu-abi",
                                                            "c-ms": "c-ms-gnu-abi"})
            self.assertEqual(configurations.names(directory=config), ("a-gnu", "b-ms", "c-ms"))
            self.assertEqual(configurations.names("x86", config), ("a-gnu", "b-ms"))
            self.assertEqual(configurations.names("x64", config), ("c-ms",))


class Benchmark(unittest.TestCase):
    def test_each_configuration_of_the_benchmark_leaves_out_the_rows_it_cannot_or_need_not_run(self):
        # Written out apart from the tables: the programs check the kind their table names, so a
        # table naming the wrong one would show nowhere else.
        leaves_out = {"corobench-gnu-x86": "none", "corobench-gnu-x64": "jump-buffer",
                      "corobench-ms-x64": "register-pair", "corobench-ms-x86": "register-pair",
                      "corobench-ms2010-x86": "none"}
        known = configurations.configurations()
        for name, kind in leaves_out.items():
            with self.subTest(name):
                self.assertEqual(known[name]["SKIPPED_FLAG"], kind)


class Presets(unittest.TestCase):
    def test_the_committed_presets_are_those_config_gives(self):
        known = configurations.configurations()
        committed = (REPO / "CMakePresets.json").read_text()
        self.assertEqual(committed, configurations.presets_text(known))
        presets = json.loads(committed)
        configure = {p["name"]: p for p in presets["configurePresets"] if not p.get("hidden")}
        twin_of = configurations.twins()
        self.assertEqual(set(configure), set(known) | set(twin_of.values()))
        for name, twin in twin_of.items():
            with self.subTest(name):
                self.assertEqual(known[name]["COMPILER"], "clang-cl")
                self.assertEqual(configure[twin]["cacheVariables"],
                                 {"COROBENCH_CONFIGURATION": name, "COROBENCH_GNU_ABI_TWIN": "ON"})
        for kind in ("buildPresets", "testPresets"):
            self.assertEqual([p["configurePreset"] for p in presets[kind]], list(configure), kind)

    def test_the_presets_are_rewritten_only_when_config_changes_them(self):
        with tempfile.TemporaryDirectory() as directory:
            config, path = Path(directory) / "config", Path(directory) / "CMakePresets.json"
            config.mkdir()
            write_table(config, "a-gnu", words(COMPILER="gcc"))
            self.assertTrue(configurations.write_presets(path, config))
            os.utime(path, (1, 1))
            self.assertFalse(configurations.write_presets(path, config))
            self.assertEqual(path.stat().st_mtime, 1)
            write_table(config, "b-ms", words(COMPILER="clang-cl"))
            self.assertTrue(configurations.write_presets(path, config))
            self.assertEqual([p["name"] for p in json.loads(path.read_text())["buildPresets"]],
                             ["a-gnu", "b-ms", "b-ms-gnu-abi"])


if __name__ == "__main__":
    unittest.main()
