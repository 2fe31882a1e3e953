#!/usr/bin/env python3
"""The status-code generator writes what is committed, and the literal check
refuses a raw OPC UA status code that the baseline does not list."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TOOLS = os.path.join(TREE, "tools", "gen_status")


def run(*args):
    result = subprocess.run([sys.executable, *args], capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


class GeneratorTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("clang-format"), "clang-format is not installed")
    def test_regenerated_sources_equal_the_committed_ones(self):
        out = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, out)
        code, output = run(os.path.join(TOOLS, "generate.py"), "--out", out)
        self.assertEqual(code, 0, output)
        for path in ("uasdk/base/StatusCodeRows.cpp", "uasdk/base/generated/StatusCodes.h",
                     "platform/uastack/generated/opcua_statuscode_list.h"):
            with self.subTest(path):
                self.assertTrue(filecmp.cmp(os.path.join(out, path), os.path.join(TREE, path), shallow=False),
                                f"{path} differs from its generator's output: run tools/gen_status/generate.py")


class LiteralCheckTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.write("docs/layers.txt", "[outside] tests docs\nframework:\n")
        self.baseline = os.path.join(self.root, "baseline.txt")
        self.write("baseline.txt", "")

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def check(self):
        return run(os.path.join(TOOLS, "check_literals.py"), "--root", self.root, "--baseline", self.baseline)

    def test_the_tree_adds_no_raw_status_literal(self):
        code, output = run(os.path.join(TOOLS, "check_literals.py"), "--root", TREE)
        self.assertEqual(code, 0, output)

    def test_a_planted_raw_status_literal_fails(self):
        self.write("framework/Timer.cpp", "uint32_t Late() { return 0x800A0000u; }\n")
        code, output = self.check()
        self.assertEqual(code, 1, output)
        self.assertIn("framework/Timer.cpp: 1 raw OPC UA status literal(s), 0 allowed", output)
        # Listed in the baseline it may stay, but not grow.
        self.write("baseline.txt", "framework/Timer.cpp 1\n")
        self.assertEqual(self.check()[0], 0)
        self.write("framework/Timer.cpp", "uint32_t Late() { return 0x800A0000u; }\nuint32_t Gone = 0x80AE0000;\n")
        self.assertEqual(self.check()[0], 1)

    def test_other_numbers_tests_and_generated_files_are_not_counted(self):
        self.write("framework/Com.cpp", "long a = 0x80004005; long b = 0x800A0001; long c = 0x00000000;\n")
        self.write("framework/generated/Codes.cpp", "uint32_t t = 0x800A0000;\n")
        self.write("tests/framework/TimerTest.cpp", "uint32_t t = 0x800A0000;\n")
        code, output = self.check()
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
