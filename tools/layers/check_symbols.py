#!/usr/bin/env python3
"""Fails when a program or library defines a symbol of code it must not link:
the link-level side of the layer table (a deliverable that includes only the
layers it may still links whatever its libraries drag in)."""

import argparse
import subprocess
import sys


def defined_symbols(binary):
    result = subprocess.run(["nm", "--demangle", "--defined-only", binary], capture_output=True, text=True,
                            check=True)
    for line in result.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            yield parts[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--forbid", action="append", required=True,
                        help="a name prefix (namespace::class) no symbol may start with")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    found = {}
    for binary in args.binaries:
        for symbol in defined_symbols(binary):
            for prefix in args.forbid:
                if symbol.startswith(prefix):
                    count = found[(binary, prefix)] = found.get((binary, prefix), 0) + 1
                    if count <= 3:
                        print(f"{binary}: defines {symbol}")
    for binary in args.binaries:
        counts = [f"{found[(binary, p)]} of {p}" for p in args.forbid if (binary, p) in found]
        if counts:
            print(f"{binary}: forbidden symbols: {', '.join(counts)}")
    return 1 if found else 0

if __name__ == "__main__":
    sys.exit(main())
