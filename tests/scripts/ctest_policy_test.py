#!/usr/bin/env python3
"""scripts/ctest-policy on a fixture suite: a flaky unit test fails the run,
a flaky peer or e2e test passes on its second run and is listed with its
first failure and counted, a test that fails twice fails the run, and a
test without a label fails the run before anything runs."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "policy-fixture")
POLICY = os.path.join(ROOT, "scripts", "ctest-policy")

# label, fails every time, run passes, closing line, texts the output holds
CASES = [
    ("unit", False, False, "retried: 0", ["Unit tests that failed (not run again):", "fixture.flaky"]),
    ("peer", False, True, "retried: 1", ["fixture.flaky (passed the second time)", "first failure text"]),
    ("e2e", False, True, "retried: 1", ["fixture.flaky (passed the second time)"]),
    ("peer", True, False, "retried: 1", ["fixture.flaky (failed again)", "first failure text"]),
    ("", False, False, "retried: 0", ["tests without a label unit, peer or e2e:", "fixture.flaky"]),
]


def main():
    faults = []
    for label, always, passes, closing, texts in CASES:
        with tempfile.TemporaryDirectory() as build:
            subprocess.run(["cmake", "-S", FIXTURE, "-B", build, f"-DFLAKY_LABEL={label}",
                            f"-DFLAKY_ALWAYS={'ON' if always else 'OFF'}"], check=True, capture_output=True)
            run = subprocess.run([POLICY, build], capture_output=True, text=True)
            case = f"label '{label}'{' failing every time' if always else ''}"
            if (run.returncode == 0) != passes:
                faults.append(f"{case}: exit {run.returncode}")
            lines = run.stdout.rstrip().splitlines()
            if not lines or lines[-1] != closing:
                faults.append(f"{case}: closing line {lines[-1:]!r}, not {closing!r}")
            faults += [f"{case}: no {t!r} in the output" for t in texts if t not in run.stdout]
            if faults:
                print(run.stdout)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
