#!/usr/bin/env python3
"""Finds tests that wait on the clock instead of for what they need.

A test waits for the event it needs (tests/support/Eventually.h has the one
waiting helper), never for a fixed time, and asserts no bound on elapsed
time: they fail on a loaded machine, pass without checking anything, or
measure on the real clock a period that belongs on the replaceable one. Speed goals belong in bench/, which is not looked at. Reported:

- fixed delays: sleep_for, sleep_until, usleep, nanosleep, Sleep(...) in
  C++ and `sleep N` in shell scripts;
- bounds on elapsed time: an EXPECT/ASSERT_LT/LE/GT/GE with an operand
  that measures time, upper and lower bounds alike, and a comparison of a
  measured time against a limit in an `if`;
- in the whole-road tests (tests/e2e), a wait (a call whose name begins
  with "Wait") given a bound shorter than the suite's patience
  (kTestPatience in tests/support/Eventually.h): the bound of a wait for an
  event only ends a failing test, so a short one fails a slow machine and
  checks nothing more; a bound of zero only looks at what has come.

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
# Where a wait's bound is an argument of each call, held to the patience.
BOUNDED_WAIT_DIRS = {os.path.join("tests", "e2e")}
PATIENCE_FILE = os.path.join("tests", "support", "Eventually.h")

DELAY = re.compile(r"\b(?:std::this_thread::)?(sleep_for|sleep_until|usleep|nanosleep)\s*\(|(?<![\w:.>])Sleep\s*\(\s*\d")
SHELL_DELAY = re.compile(r"(^|[;&|]\s*|\bdo\s+|\bthen\s+)sleep\s+[0-9.]+")
MEASURE = re.compile(r"\b(elapsed\w*|took|duration|spent|waited)\b|(steady|system|high_resolution)_clock::now\(\)",
                     re.I)
ASSERT = re.compile(r"\b(EXPECT|ASSERT)_(LT|LE|GT|GE)\s*\(")
IF_BOUND = re.compile(r"\bif\s*\(.*\b(elapsed\w*|took|duration|spent|waited)\b\s*(>|>=)\s*", re.I)
WAIT_CALL = re.compile(r"(?<![\w.])(Wait\w*)\s*\(")
PATIENCE = re.compile(r"\b(?:std::chrono::)?(milliseconds|seconds|minutes)\s+kTestPatience\s*[{(=]\s*(\d+)")
UNIT_MS = {"ms": 1, "s": 1000, "min": 60000, "h": 3600000,
           "milliseconds": 1, "seconds": 1000, "minutes": 60000, "hours": 3600000}
DURATION = re.compile(r"^\s*(?:(\d+)\s*(ms|s|min|h)|(?:std::chrono::)?(milliseconds|seconds|minutes|hours)\s*[({]\s*(\d+)"
                      r"\s*[)}])\s*$")
PACED = "paced:"
# Fixed waits and time bounds still to be replaced by an event, each with
# why it is still there: reported as known, not as a failure. Keep this
# list short.
KNOWN = {
    ("tests/platform/uastack/ChannelTest.cpp", "steady_clock::now() - started, std::chrono::milliseconds(300)"):
        "the stack's connect bound runs on the system clock, which no test replaces",
    ("tests/uasdk/stack/ChannelPeerTest.cpp", "steady_clock::now() - started, std::chrono::milliseconds(300)"):
        "the stack's connect bound runs on the system clock, which no test replaces",
}


# String and character literals, whose brackets and commas are no syntax.
LITERAL = re.compile(r'"(?:\\.|[^"\\\n])*"|(?<!\w)\'(?:\\.|[^\'\\\n])+\'')


def operands(text, start):
    """The top-level operands of the call whose '(' is at start."""
    text = LITERAL.sub(lambda m: '"' + " " * (len(m.group()) - 2) + '"', text)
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


def duration_ms(text):
    """The milliseconds of a duration literal, or None for anything else."""
    match = DURATION.match(text)
    if not match:
        return None
    if match.group(1):
        return int(match.group(1)) * UNIT_MS[match.group(2)]
    return int(match.group(4)) * UNIT_MS[match.group(3)]


def patience_ms(root):
    """The suite's patience, from the one waiting helper; None when not found."""
    try:
        with open(os.path.join(root, PATIENCE_FILE), encoding="utf-8") as f:
            match = PATIENCE.search(f.read())
    except OSError:
        return None
    return int(match.group(2)) * UNIT_MS[match.group(1)] if match else None


def known(shown, code):
    return [why for (file, text), why in KNOWN.items() if file == shown and text in code]


def findings(path, shown, patience=None):
    """What the file holds against the rules; patience (ms) holds its waits'
    bounds to it."""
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
        faults = []
        if DELAY.search(code) and not paced:
            faults.append("fixed delay")
        # A call may go on over the next lines.
        text = "\n".join([code] + [strip_comment(l) for l in lines[number:number + 8]])
        for match in ASSERT.finditer(code):
            args = operands(text, text.index("(", match.start()))
            if len(args) < 2:
                continue
            upper = args[0] if match.group(2) in ("LT", "LE") else args[1]
            lower = args[1] if match.group(2) in ("LT", "LE") else args[0]
            if MEASURE.search(upper):
                faults.append("upper bound on elapsed time")
            elif MEASURE.search(lower):
                faults.append("lower bound on elapsed time")
        if IF_BOUND.search(code):
            faults.append("upper bound on elapsed time")
        if patience is not None:
            for match in WAIT_CALL.finditer(code):
                bounds = [duration_ms(arg) for arg in operands(text, text.index("(", match.start()))]
                if any(b is not None and 0 < b < patience for b in bounds):
                    faults.append(f"wait bounded below the suite's patience ({patience // 1000} s)")
        for fault in faults:
            why = known(shown, code)
            if why:
                print(f"{shown}:{number}: known {fault} ({why[0]}): {line.strip()}")
            else:
                found.append(f"{shown}:{number}: {fault}: {line.strip()}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="the tree's top")
    parser.add_argument("--tests-dir", default="tests", help="the folder of tests, under the root")
    args = parser.parse_args()
    top = os.path.join(args.root, args.tests_dir)
    if not os.path.isdir(top):
        sys.exit(f"check_waits: no folder {top}")
    patience = patience_ms(args.root)
    found, files = [], 0
    for folder, dirs, names in os.walk(top):
        relative = os.path.relpath(folder, args.root)
        bounded = any(relative == d or relative.startswith(d + os.sep) for d in BOUNDED_WAIT_DIRS)
        if bounded and patience is None:
            sys.exit(f"check_waits: no kTestPatience in {PATIENCE_FILE} to hold the waits of {relative} to")
        dirs[:] = sorted(d for d in dirs if os.path.join(relative, d) not in SKIPPED_DIRS and d != "node_modules")
        for name in sorted(names):
            shown = os.path.join(relative, name)
            if not name.endswith(SOURCES + SCRIPTS) or shown in ALLOWED_FILES:
                continue
            files += 1
            found += findings(os.path.join(folder, name), shown, patience if bounded else None)
    for line in found:
        print(line)
    print(f"check_waits: {files} files, {len(found)} fixed delays, bounds on elapsed time or short waits")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
