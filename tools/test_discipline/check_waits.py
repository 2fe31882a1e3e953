#!/usr/bin/env python3
"""Finds tests that wait on the clock instead of for what they need.

A test waits for the event it needs (tests/support/Eventually.h has the one
waiting helper), never for a fixed time, and asserts no upper bound on
elapsed time: both fail on a loaded machine or pass without checking
anything. Speed goals belong in bench/, which is not looked at. Reported:

- fixed delays: sleep_for, sleep_until, usleep, nanosleep, Sleep(...) in
  C++ and `sleep N` in shell scripts;
- upper bounds on elapsed time: an EXPECT/ASSERT_LT/LE whose first operand
  measures time (EXPECT_GT/GE with it second), and a comparison of a
  measured time against a limit in an `if`.

A stand-in that plays a peer's pace (a server that holds a request a
moment, a client that trickles bytes) is not a wait of the test: such a
line says so with a comment holding "paced:" and why, on it or just above.

    check_waits.py --root .            # the tree's tests/
    check_waits.py --root DIR --tests-dir DIR
"""

import argparse
import os
import re
import sys

SOURCES = (".cpp", ".h", ".cc", ".hpp")
SCRIPTS = (".sh",)
# The one helper that polls: its sleep is the poll.
ALLOWED_FILES = {os.path.join("tests", "support", "Eventually.h")}
# The OPC UA test server plays a server, with the pace of its values.
SKIPPED_DIRS = {os.path.join("tests", "peer"), os.path.join("tests", "fuzz")}

DELAY = re.compile(r"\b(?:std::this_thread::)?(sleep_for|sleep_until|usleep|nanosleep)\s*\(|(?<![\w:.>])Sleep\s*\(\s*\d")
SHELL_DELAY = re.compile(r"(^|[;&|]\s*|\bdo\s+|\bthen\s+)sleep\s+[0-9.]+")
MEASURE = re.compile(r"\b(elapsed\w*|took|duration|spent|waited)\b|(steady|system|high_resolution)_clock::now\(\)",
                     re.I)
ASSERT = re.compile(r"\b(EXPECT|ASSERT)_(LT|LE|GT|GE)\s*\(")
IF_BOUND = re.compile(r"\bif\s*\(.*\b(elapsed\w*|took|duration|spent|waited)\b\s*(>|>=)\s*", re.I)
PACED = "paced:"
# Fixed waits still to be replaced by an event, each with why it is still
# there: reported as known, not as a failure. Keep this list short.
KNOWN = {}


def operands(text, start):
    """The two top-level operands of the macro call whose '(' is at start."""
    depth, parts, current = 0, [], ""
    for ch in text[start:]:
        if ch in "([{":
            depth += 1
            if depth == 1:
                continue
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                parts.append(current)
                break
        elif ch == "," and depth == 1:
            parts.append(current)
            current = ""
            continue
        if depth >= 1:
            current += ch
    return parts


def strip_comment(line):
    at = line.find("//")
    return line if at < 0 else line[:at]


def findings(path, shown):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    found = []
    script = path.endswith(SCRIPTS)
    for number, line in enumerate(lines, 1):
        before = lines[number - 2] if number > 1 else ""
        paced = PACED in line or PACED in before
        if script:
            code = line.split("#", 1)[0]
            if SHELL_DELAY.search(code) and not paced:
                found.append(f"{shown}:{number}: fixed delay: {line.strip()}")
            continue
        code = strip_comment(line)
        if DELAY.search(code) and not paced:
            known = [why for (file, text), why in KNOWN.items() if file == shown and text in code]
            if known:
                print(f"{shown}:{number}: known fixed delay ({known[0]}): {line.strip()}")
            else:
                found.append(f"{shown}:{number}: fixed delay: {line.strip()}")
        for match in ASSERT.finditer(code):
            # The macro may go on over the next lines.
            text = "\n".join([code] + [strip_comment(l) for l in lines[number:number + 4]])
            args = operands(text, text.index("(", match.start()))
            if len(args) < 2:
                continue
            measured = args[0] if match.group(2) in ("LT", "LE") else args[1]
            if MEASURE.search(measured):
                found.append(f"{shown}:{number}: upper bound on elapsed time: {line.strip()}")
        if IF_BOUND.search(code):
            found.append(f"{shown}:{number}: upper bound on elapsed time: {line.strip()}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="the tree's top")
    parser.add_argument("--tests-dir", default="tests", help="the folder of tests, under the root")
    args = parser.parse_args()
    top = os.path.join(args.root, args.tests_dir)
    if not os.path.isdir(top):
        sys.exit(f"check_waits: no folder {top}")
    found, files = [], 0
    for folder, dirs, names in os.walk(top):
        relative = os.path.relpath(folder, args.root)
        dirs[:] = sorted(d for d in dirs if os.path.join(relative, d) not in SKIPPED_DIRS and d != "node_modules")
        for name in sorted(names):
            shown = os.path.join(relative, name)
            if not name.endswith(SOURCES + SCRIPTS) or shown in ALLOWED_FILES:
                continue
            files += 1
            found += findings(os.path.join(folder, name), shown)
    for line in found:
        print(line)
    print(f"check_waits: {files} files, {len(found)} fixed delays or upper bounds on elapsed time")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
