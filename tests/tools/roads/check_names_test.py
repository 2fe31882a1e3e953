#!/usr/bin/env python3
"""The roads page check on a small fixture tree: its page passes, and each
planted stale name or path fails with the page's line and what is missing
where. The repository's own page, with a name the code no longer has, fails
too."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixture")
TOP = os.path.join(HERE, "..", "..", "..")
CHECK = os.path.join(TOP, "tools", "roads", "check_names.py")


def run_check(root, page):
    result = subprocess.run([sys.executable, CHECK, "--root", root, "--page", page], capture_output=True, text=True,
                            check=False)
    return result.returncode, result.stdout + result.stderr


class CheckNamesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def planted(self, original, old, new):
        with open(original, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text.count(old), 1, old)
        page = os.path.join(self.work.name, "roads.md")
        with open(page, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        return page

    def test_the_fixture_page_passes(self):
        code, output = run_check(FIXTURE, os.path.join(FIXTURE, "roads.md"))
        self.assertEqual(code, 0, output)
        self.assertIn("15 paths and names of roads.md looked for, 0 stale", output)

    def test_planted_stale_names_and_paths_fail(self):
        cases = [
            # (what, text of the page, planted text, expected in the output)
            ("a method renamed in the code", "`CQueue::Push`, `Drain`", "`CQueue::PushAll`, `Drain`",
             "roads.md:7: CQueue::PushAll is not defined in framework/Queue.cpp"),
            ("a function renamed in the code", "`CQueue::Push`, `Drain`", "`CQueue::Push`, `DrainAll`",
             "roads.md:7: DrainAll is not defined in framework/Queue.cpp"),
            ("a method the row's file only calls", "`CQueue::Push`, `Drain`", "`CQueue::Pop`, `Drain`",
             "roads.md:7: CQueue::Pop is not defined in framework/Queue.cpp"),
            ("a method the row's file names only in a comment", "(`CQueue::Size`)", "(`CQueue::Flush`)",
             "roads.md:7: CQueue::Flush is not defined in framework/Queue.cpp"),
            ("a function the row's file names only in a string", "(`CQueue::Size`)", "(`Compact`)",
             "roads.md:7: Compact is not defined in framework/Queue.cpp"),
            ("a method of the class's header that the page puts in another file", "`framework/Queue.h` | `CQueue::Peek`",
             "`service/Sink.h` | `CQueue::Peek`", "roads.md:8: CQueue::Peek is not defined in service/Sink.h"),
            ("a name in parentheses with its file", "(`Wrap`, `service/Sink.cpp`)", "(`Unwrap`, `service/Sink.cpp`)",
             "roads.md:8: Unwrap is not defined in service/Sink.cpp"),
            ("a name just before parentheses holding its file", "`Wrap` (`service/Sink.cpp`)",
             "`Unwrap` (`service/Sink.cpp`)", "roads.md:9: Unwrap is not defined in service/Sink.cpp"),
            ("a name of the prose that the product lacks", "`tagRECORD` (", "`tagRECORDS` (",
             "roads.md:8: tagRECORDS is defined nowhere in the product"),
            ("an interface method that the product lacks", "`ISink::Put`", "`ISink::Take`",
             "roads.md:9: ISink::Take is defined nowhere in the product"),
            ("a file of a row that is gone", "| `framework/Queue.cpp` |", "| `framework/Queues.cpp` |",
             "roads.md:7: framework/Queues.cpp does not exist"),
            ("a file of the prose that is gone", "`framework/Queue.h` declares", "`framework/Queue.hpp` declares",
             "roads.md:3: framework/Queue.hpp does not exist"),
        ]
        for what, old, new, expected in cases:
            with self.subTest(what):
                code, output = run_check(FIXTURE, self.planted(os.path.join(FIXTURE, "roads.md"), old, new))
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)
                self.assertIn(", 1 stale", output)

    def test_the_repository_page_with_a_name_the_code_no_longer_has_fails(self):
        page = self.planted(os.path.join(TOP, "docs", "roads.md"), "`CConnection::OnWriteComplete`, `CConnection::HandOverResults`",
                            "`CConnection::OnWriteComplete`, `CConnection::HandOverWriteResults`")
        code, output = run_check(TOP, page)
        self.assertEqual(code, 1, output)
        self.assertIn(": CConnection::HandOverWriteResults is not defined in channel/src/HostValues.cpp", output)
        self.assertIn(", 1 stale", output)


if __name__ == "__main__":
    unittest.main()
