"""scripts/test_all.py's list of what to build: the configurations of config/, each Microsoft one
with its GNU-ABI twin (a configuration compiled by clang-cl has one), among the presets that
CMakePresets.json declares, and a twin given by name alone."""

import json
import re
import sys
import unittest

from tests.scripts.sandbox import REPO

sys.path.insert(0, str(REPO / "scripts"))
import test_all  # noqa: E402


class PresetsTest(unittest.TestCase):
    def setUp(self):
        self.known, self.twin_of = test_all.configurations(), test_all.twins()

    def test_each_configuration_of_config_with_its_twin(self):
        files = {path.stem: path.read_text() for path in (REPO / "config").glob("*.cmake")}
        declared = {p["name"] for p in json.loads((REPO / "CMakePresets.json").read_text())
                    ["configurePresets"]}
        self.assertEqual(set(self.known), set(files))
        for name, text in files.items():
            with self.subTest(name):
                microsoft = re.search(r"\bCOMPILER\s+clang-cl\b", text) is not None
                chosen, _ = test_all.presets([name], self.known, self.twin_of)
                self.assertEqual(chosen, [name, name + "-gnu-abi"] if microsoft else [name])
                self.assertLessEqual(set(chosen), declared)

    def test_a_twin_given_alone_is_built_alone(self):
        for twin in self.twin_of.values():
            with self.subTest(twin):
                chosen, bits = test_all.presets([twin, twin], self.known, self.twin_of)
                self.assertEqual(chosen, [twin])

    def test_32_bit_presets_first_and_unknown_names_refused(self):
        chosen, bits = test_all.presets(list(self.known), self.known, self.twin_of)
        self.assertEqual(sorted(bits.values()), [bits[p] for p in chosen])
        self.assertEqual(bits["corobench-gnu-x86"], 32)
        self.assertEqual(bits["corobench-ms-x64-gnu-abi"], 64)
        with self.assertRaises(SystemExit):
            test_all.presets(["corobench-gnu-x86-gnu-abi"], self.known, self.twin_of)


if __name__ == "__main__":
    unittest.main()
