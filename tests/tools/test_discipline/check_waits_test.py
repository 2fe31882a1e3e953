#!/usr/bin/env python3
"""The wait check finds each planted fixed delay and upper time bound, and
passes what is allowed: a wait for an event, a lower bound, a paced stand-in,
the one waiting helper, benchmarks."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "test_discipline", "check_waits.py")

PLANTED = {
    "tests/a/SleepTest.cpp": ("    std::this_thread::sleep_for(std::chrono::milliseconds(300));\n", "fixed delay"),
    "tests/a/UntilTest.cpp": ("    std::this_thread::sleep_until(start + std::chrono::seconds(3));\n", "fixed delay"),
    "tests/a/USleepTest.cpp": ("    usleep(1000);\n", "fixed delay"),
    "tests/a/WinSleepTest.cpp": ("    Sleep(100);\n", "fixed delay"),
    "tests/a/road.sh": ("start; sleep 2\n", "fixed delay"),
    "tests/b/BoundTest.cpp": ("    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);\n", "upper bound"),
    "tests/b/TookTest.cpp": ("    ASSERT_LE(took,\n              std::chrono::milliseconds(500));\n", "upper bound"),
    "tests/b/ReverseTest.cpp": ("    EXPECT_GT(limit, elapsed);\n", "upper bound"),
    "tests/b/IfTest.cpp": ("    if (took > std::chrono::milliseconds(kHint + 2000))\n        ++faults;\n", "upper bound"),
}
ALLOWED = {
    "tests/c/EventTest.cpp": "    ASSERT_TRUE(Eventually([&] { return done.load(); }));\n"
                             "    EXPECT_GE(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(4900));\n"
                             "    EXPECT_LT(lines.size(), 5u);\n",
    "tests/c/PacedTest.cpp": "    // paced: a server that holds each request a moment\n"
                             "    std::this_thread::sleep_for(std::chrono::milliseconds(2));\n",
    "tests/support/Eventually.h": "        std::this_thread::sleep_for(std::chrono::milliseconds(1));\n",
    "bench/x/Bench.cpp": "    std::this_thread::sleep_for(std::chrono::milliseconds(5));\n",
    "tests/c/comment.sh": "# no sleep 5 here\nwait_for_ready\n",
}


def write(root, name, text):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for name, text in ALLOWED.items():
            write(root, name, text)
        clean = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        if clean.returncode != 0:
            failures.append(f"allowed waits were reported:\n{clean.stdout}")
        for name, (text, kind) in PLANTED.items():
            write(root, name, text)
        planted = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        if planted.returncode == 0:
            failures.append("the planted delays passed")
        for name, (text, kind) in PLANTED.items():
            if not any(line.startswith(name + ":") and kind in line for line in planted.stdout.splitlines()):
                failures.append(f"{name}: no '{kind}' reported:\n{planted.stdout}")
        if f"{len(PLANTED)} fixed delays or upper bounds" not in planted.stdout:
            failures.append(f"not exactly the planted ones were reported:\n{planted.stdout}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
