#!/usr/bin/env python3
"""The layer check on small fixture trees: a clean one passes, a planted
backward include fails, so does one split over two lines or named by a
macro, and so do tables and trees the check must refuse."""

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
        # A failed case of a table leaves its tree behind.
        shutil.rmtree(root, ignore_errors=True)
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

    def test_an_include_split_over_lines_or_named_by_a_macro_is_not_passed_by(self):
        code, output = run_check(os.path.join(FIXTURE, "hidden"))
        self.assertEqual(code, 1, output)
        self.assertIn("framework/Split.cpp:6: includes service/core/Print.h: framework may not include service/core",
                      output)
        self.assertIn("framework/Chosen.cpp:5: includes through a macro (CHOSEN_HEADER): the check cannot tell which "
                      "file", output)
        self.assertEqual(output.count("framework/"), 2, output)

    def test_trees_the_check_refuses(self):
        cases = [
            # (what, file, text, expected in the output)
            ("a folder with no row", "service/alarms/Unit.cpp", '#include "framework/Trace.h"\n',
             "service/alarms/Unit.cpp: its folder has no row"),
            ("an include of a folder with no row", "service/core/Tests.cpp", '#include "tests/support/TempRoot.h"\n',
             "includes tests/support/TempRoot.h, which is in no layer"),
            ("a skipped layer that is not listed", "framework/Types.cpp", '#include "service/core/Print.h"\n',
             "framework may not include service/core"),
            # The tree's top is on the include path: the angle form reaches
            # the same files.
            ("a backward include in the angle form", "framework/Types.cpp", "#include <service/core/Print.h>\n",
             "framework/Types.cpp:1: includes service/core/Print.h: framework may not include service/core"),
            ("an angle include with spaces", "framework/Types.cpp", "  #  include<service/core/Print.h>\n",
             "framework may not include service/core"),
            ("a quoted include through the includer's folder", "framework/Types.cpp",
             '#include "../service/core/Print.h"\n', "framework may not include service/core"),
            # Backslash-newlines go before anything else, as in the
            # preprocessor: in the path, after the '#', or several.
            ("an include split inside its path", "framework/Types.cpp", '\n#include "service/core/\\\nPrint.h"\n',
             "framework/Types.cpp:2: includes service/core/Print.h: framework may not include service/core"),
            ("an include split after its '#'", "framework/Types.cpp", "#\\\ninclude \\\n<service/core/Print.h>\n",
             "framework/Types.cpp:1: includes service/core/Print.h: framework may not include service/core"),
            ("a macro include with a function-like macro", "framework/Types.cpp", "#include PEXOL_HEADER(Print)\n",
             "framework/Types.cpp:1: includes through a macro (PEXOL_HEADER(Print))"),
            # A folder the table does not know is read all the same.
            ("a new top-level product folder", "newlib/Codec.cpp", '#include "framework/Trace.h"\n',
             "newlib: a product folder the layer table lacks"),
        ]
        for what, path, text, expected in cases:
            with self.subTest(what):
                root = self.copy_of_clean()
                self.write(os.path.join(root, path), text)
                code, output = run_check(root)
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)
                shutil.rmtree(root)

    def test_an_include_a_continued_comment_swallows_is_not_read(self):
        root = self.copy_of_clean()
        self.write(os.path.join(root, "framework/Types.cpp"), '// no longer here: \\\n#include "service/core/Print.h"\n')
        code, output = run_check(root)
        self.assertEqual(code, 0, output)

    def test_system_headers_and_folders_outside_the_product_are_not_read(self):
        root = self.copy_of_clean()
        self.write(os.path.join(root, "framework/Types.cpp"),
                   "#include <vector>\n#include <openssl/evp.h>\n#include <gtest/gtest.h>\n")
        self.write(os.path.join(root, "tests/framework/TraceTest.cpp"), '#include "service/core/Print.h"\n')
        self.write(os.path.join(root, "build/CMakeCache.txt"), "")
        self.write(os.path.join(root, "build/generated/Codes.cpp"), '#include "service/core/Print.h"\n')
        table = os.path.join(self.work, "layers.txt")
        with open(os.path.join(FIXTURE, "layers.txt"), encoding="utf-8") as f:
            self.write(table, f.read() + "[outside] tests\n")
        code, output = run_check(root, table)
        self.assertEqual(code, 0, output)
        # Without the outside line the test folder is a product folder the
        # table lacks.
        code, output = run_check(root)
        self.assertEqual(code, 1, output)
        self.assertIn("tests: a product folder the layer table lacks", output)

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
            ("a row under a folder outside the product", "[outside] tests\ntests/support:\n",
             "its top-level folder is outside the product"),
            ("a subfolder put outside", "[outside] tests/support\n", "only top-level folders"),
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



class TreeTableTest(unittest.TestCase):
    """The repository's own table keeps the channel's runtime below its
    dialogs: the runtime's row names none of them, so an include from the
    runtime into the dialogs fails the check and no circle can form."""

    def test_the_channel_runtime_is_below_its_dialogs(self):
        sys.path.insert(0, os.path.dirname(CHECK))
        import check_includes

        table = check_includes.read_table(os.path.join(HERE, "..", "..", "..", "docs", "layers.txt"))
        self.assertIn("channel/src", table.rows["channel/src/dialogs"])
        self.assertNotIn("channel/src/dialogs", table.rows["channel/src"])
        runtime_file = "channel/src/ChannelUnit.cpp"
        self.assertEqual(check_includes.layer_of(runtime_file, table.rows), "channel/src")
        self.assertEqual(check_includes.layer_of("channel/src/dialogs/OpcPropSheet.cpp", table.rows),
                         "channel/src/dialogs")


if __name__ == "__main__":
    unittest.main()
