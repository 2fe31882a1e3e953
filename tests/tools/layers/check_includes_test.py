#!/usr/bin/env python3
"""The layer check on small fixture trees: a clean one passes, a planted
backward include fails, and so do tables and trees the check must refuse."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixture")
CHECK = os.path.join(HERE, "..", "..", "..", "tools", "layers", "check_includes.py")


def run_check(root, table=os.path.join(FIXTURE, "layers.txt")):
    result = subprocess.run([sys.executable, CHECK, "--root", root, "--table", table],
                            capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


class CheckIncludesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def copy_of_clean(self):
        root = os.path.join(self.work, "tree")
        shutil.copytree(os.path.join(FIXTURE, "clean"), root)
        return root

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def test_the_clean_tree_passes(self):
        code, output = run_check(os.path.join(FIXTURE, "clean"))
        self.assertEqual(code, 0, output)
        self.assertEqual(output, "")

    def test_the_planted_backward_include_fails_with_its_file_and_line(self):
        code, output = run_check(os.path.join(FIXTURE, "backward"))
        self.assertEqual(code, 1, output)
        self.assertIn("framework/Trace.cpp:4: includes service/core/Print.h: framework may not include service/core",
                      output)
        self.assertEqual(output.count("may not include"), 1, output)

    def test_trees_the_check_refuses(self):
        cases = [
            # (what, file, text, expected in the output)
            ("a folder with no row", "channel/src/Unit.cpp", '#include "framework/Trace.h"\n',
             "channel/src/Unit.cpp: its folder has no row"),
            ("an include of a folder with no row", "service/core/Tests.cpp", '#include "tests/support/TempRoot.h"\n',
             "includes tests/support/TempRoot.h, which is in no layer"),
            ("a skipped layer that is not listed", "framework/Types.cpp", '#include "service/core/Print.h"\n',
             "framework may not include service/core"),
        ]
        for what, path, text, expected in cases:
            with self.subTest(what):
                root = self.copy_of_clean()
                self.write(os.path.join(root, path), text)
                code, output = run_check(root)
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)
                shutil.rmtree(root)

    def test_a_subfolder_goes_with_its_folder_until_it_has_a_row(self):
        root = self.copy_of_clean()
        self.write(os.path.join(root, "service/core/generated/Codes.h"), '#include "framework/Trace.h"\n')
        self.write(os.path.join(root, "framework/internal/Ring.h"), '#include "service/core/generated/Codes.h"\n')
        code, output = run_check(root)
        self.assertEqual(code, 1, output)
        self.assertIn("framework/internal/Ring.h:1: includes service/core/generated/Codes.h: framework may not include "
                      "service/core", output)
        self.assertEqual(output.count("may not include"), 1, output)

    def test_tables_the_check_refuses(self):
        cases = [
            ("a row naming a row below it", "platform/winapi: framework\nframework:\n", "a row below it"),
            ("a row naming a folder with no row", "framework: platform/ui\n", "which has no row"),
            ("two rows of one folder", "framework:\nframework:\n", "has a row already"),
            ("a line without a colon", "framework platform/winapi\n", "expected '<folder>:"),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                table = os.path.join(self.work, "layers.txt")
                self.write(table, text)
                code, output = run_check(os.path.join(FIXTURE, "clean"), table)
                self.assertEqual(code, 2, output)
                self.assertIn(expected, output)

    def test_a_listed_exception_may_name_a_row_below_it(self):
        table = os.path.join(self.work, "layers.txt")
        self.write(table, "platform/winapi:\nframework: platform/winapi (service/core)\nservice/core: framework\n")
        code, output = run_check(os.path.join(FIXTURE, "backward"), table)
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
