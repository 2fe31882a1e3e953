#!/usr/bin/env python3
"""The wait check finds each planted fixed delay, bound on elapsed time and
whole-road wait bounded below the suite's patience, and passes what is
allowed: a wait for an event, a paced stand-in, the one waiting helper,
benchmarks, a whole-road wait with the patience or longer, a look at what
has come."""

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
    # A period on the real clock: the idle time of a service after a release.
    "tests/b/LowerTest.cpp": ("    EXPECT_GE(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(4900));\n",
                              "lower bound"),
    "tests/b/LowerReverseTest.cpp": ("    ASSERT_LT(4900ms, elapsed);\n", "lower bound"),
    # Whole-road waits bounded below the patience, also over lines and past
    # texts holding brackets and commas.
    "tests/e2e/ShortTest.cpp": ('    ASSERT_GE(host_->WaitFor({"PEER.T0 = true quality=0x00c0 good"}, 5s), 0);\n',
                                "wait bounded below the suite's patience (60 s)"),
    "tests/e2e/AbsenceTest.cpp": ('    EXPECT_LT(host_->WaitFor({"alarm PEER: ", "event filter="}, 3s, from + 1), 0);\n',
                                  "wait bounded below"),
    "tests/e2e/SplitTest.cpp": ('    EXPECT_GE(host_->WaitFor({"write W: done (status 0x0000", "a, b"},\n'
                                '                             std::chrono::seconds(10), from),\n              0);\n',
                                "wait bounded below"),
    "tests/e2e/EndTest.cpp": ("    ASSERT_TRUE(WaitForKorvexEnd(30s));\n", "wait bounded below"),
}
PATIENCE = "inline constexpr std::chrono::seconds kTestPatience{60};\n"
ALLOWED = {
    "tests/c/EventTest.cpp": "    ASSERT_TRUE(Eventually([&] { return done.load(); }));\n"
                             "    EXPECT_LT(lines.size(), 5u);\n",
    "tests/c/PacedTest.cpp": "    // paced: a server that holds each request a moment\n"
                             "    std::this_thread::sleep_for(std::chrono::milliseconds(2));\n",
    # Outside the whole-road tests a wait's bound is its own affair.
    "tests/c/StateTest.cpp": "    ASSERT_TRUE(WaitForState(RUNNING, 30s));\n",
    "tests/support/Eventually.h": PATIENCE + "        std::this_thread::sleep_for(std::chrono::milliseconds(1));\n",
    "tests/e2e/PatientTest.cpp":
        "    long WaitFor(const std::vector<std::string>& parts, std::chrono::milliseconds limit, size_t from = 0) {\n"
        '    ASSERT_GE(host_->WaitFor({"PEER.T0 = "}, kTestPatience), 0);\n'
        '    ASSERT_GE(host_->WaitFor({"PEER.T0 = "}, 60s), 0);\n'
        '    ASSERT_GE(host_->WaitFor({"connection PEER: established"}, 120s), 0);\n'
        "    ASSERT_TRUE(terminal.WaitFor({{\"> PEER.Once \"}}, screen));\n"
        "    return pexol::test::PollUntil(shown, true, 2 * kTestPatience);\n"
        '    EXPECT_LT(host_->WaitFor({"write Written: done"}, 0ms, from), 0);\n',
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
        if f"{len(PLANTED)} fixed delays, bounds on elapsed time or short waits" not in planted.stdout:
            failures.append(f"not exactly the planted ones were reported:\n{planted.stdout}")
    # Whole-road waits with no patience to hold them to: the check says so
    # rather than passing them.
    with tempfile.TemporaryDirectory() as root:
        write(root, "tests/support/Eventually.h", "inline constexpr auto kSomeTime = 60;\n")
        write(root, "tests/e2e/PatientTest.cpp", ALLOWED["tests/e2e/PatientTest.cpp"])
        lost = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        if lost.returncode == 0 or "no kTestPatience in tests/support/Eventually.h" not in lost.stderr:
            failures.append(f"a tree without the patience passed:\n{lost.stdout}{lost.stderr}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
