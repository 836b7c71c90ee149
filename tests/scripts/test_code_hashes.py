"""scripts/code_hashes.py on small objects compiled here by the cross compilers the programs are
built with: a line's hash follows its own code and data wherever the linker would place them, and
only them, for both word sizes."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from tests.scripts.sandbox import REPO

sys.path.insert(0, str(REPO / "scripts"))
import code_hashes  # noqa: E402

COMPILERS = {"x86-64": "x86_64-w64-mingw32-gcc-posix", "x86": "i686-w64-mingw32-gcc-posix"}

# A line's anchor, as reference/reference.h makes it, an entry that reaches a step through a
# pointer in its data, and a second line that shares nothing with it.
LINES = r"""
typedef unsigned (*TestFn)(unsigned char*, unsigned);
unsigned steps;
%(before)s
__attribute__((noinline)) void step(void) { steps += %(increment)s; }
void (*volatile step_pointer)(void) = step;
unsigned entry(unsigned char* data, unsigned count) {
  for (unsigned i = 0; i < count; ++i) step_pointer();
  return %(returned)s;
}
unsigned other(unsigned char* data, unsigned count) { return count * 3 + data[0]; }
TestFn corobench_code_first_line = entry;
TestFn corobench_code_second = other;
"""
PLAIN = {"before": "", "increment": "1", "returned": "steps"}


class Hashes(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.built = 0

    def hashes(self, machine, *sources, sections=True):
        """{line: hash} of objects compiled from the sources, one object each."""
        objects = []
        for source in sources:
            self.built += 1
            path = Path(self.directory.name) / f"{self.built}.c"
            path.write_text(source)
            flags = ["-ffunction-sections", "-fdata-sections"] if sections else []
            subprocess.run([COMPILERS[machine], "-O2", "-c", *flags, str(path), "-o", f"{path}.o"],
                           check=True)
            objects.append(f"{path}.o")
        return code_hashes.hashes(objects)

    def test_each_anchor_is_a_line_whose_dashes_were_underscores(self):
        for machine in COMPILERS:
            with self.subTest(machine):
                self.assertEqual(set(self.hashes(machine, LINES % PLAIN)), {"first-line", "second"})

    def test_code_moved_by_what_it_does_not_reach_keeps_its_hash(self):
        moved = [
            ("a function added before it", dict(PLAIN, before="void unused(volatile int* p) { "
                                                "for (int k = 0; k < 300; ++k) p[k] = k; }")),
            ("a datum added before it", dict(PLAIN, before="int unused_table[1000] = {1};")),
        ]
        for machine in COMPILERS:
            first = self.hashes(machine, LINES % PLAIN)
            for what, change in moved:
                with self.subTest(machine=machine, what=what):
                    self.assertEqual(self.hashes(machine, LINES % change), first)
            with self.subTest(machine=machine, what="another object linked before it"):
                self.assertEqual(self.hashes(machine, "int elsewhere(int x) { return x * 7; }",
                                             LINES % PLAIN), first)

    def test_a_change_in_what_the_entry_reaches_changes_its_hash_and_no_other(self):
        changed = [
            ("the step it calls through its data", dict(PLAIN, increment="2")),
            ("its own body", dict(PLAIN, returned="steps + 1")),
        ]
        for machine in COMPILERS:
            first = self.hashes(machine, LINES % PLAIN)
            for what, change in changed:
                with self.subTest(machine=machine, what=what):
                    found = self.hashes(machine, LINES % change)
                    self.assertNotEqual(found["first-line"], first["first-line"])
                    self.assertEqual(found["second"], first["second"])

    def test_an_outside_function_counts_by_its_name(self):
        source = ("typedef unsigned (*TestFn)(unsigned char*, unsigned);\n"
                  "unsigned %s(unsigned);\n"
                  "unsigned entry(unsigned char* d, unsigned n) { return %s(n); }\n"
                  "TestFn corobench_code_line = entry;\n")
        for machine in COMPILERS:
            with self.subTest(machine):
                self.assertNotEqual(self.hashes(machine, source % ("outside_a", "outside_a")),
                                    self.hashes(machine, source % ("outside_b", "outside_b")))

    def test_two_anchors_in_one_section_each_follow_their_own_entry(self):
        # Without a section per datum both anchors share one, and each takes the relocation at
        # its own offset, not every relocation of the section.
        for machine in COMPILERS:
            with self.subTest(machine):
                together = self.hashes(machine, LINES % PLAIN, sections=False)
                self.assertNotEqual(together["first-line"], together["second"])

    def test_the_command_writes_the_hashes_and_refuses_objects_without_anchors(self):
        directory = Path(self.directory.name)
        source = directory / "none.c"
        source.write_text("int f(int x) { return x; }\n")
        subprocess.run([COMPILERS["x86-64"], "-c", str(source), "-o", str(directory / "none.o")],
                       check=True)
        out = directory / "code.json"
        self.assertEqual(code_hashes.main(["--out", str(out), str(directory / "none.o")]), 1)
        self.assertFalse(out.exists())
        (directory / "text.o").write_text("not an object")
        self.assertEqual(code_hashes.main(["--out", str(out), str(directory / "text.o")]), 1)
        source.write_text(LINES % PLAIN)
        subprocess.run([COMPILERS["x86"], "-c", "-ffunction-sections", str(source), "-o",
                        str(directory / "lines.o")], check=True)
        self.assertEqual(code_hashes.main(["--out", str(out), str(directory / "lines.o")]), 0)
        written = json.loads(out.read_text())
        self.assertEqual(written["format"], "corobench-code")
        self.assertEqual(set(written["hashes"]), {"first-line", "second"})


if __name__ == "__main__":
    unittest.main()
