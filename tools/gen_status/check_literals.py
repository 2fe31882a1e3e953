#!/usr/bin/env python3
"""Refuses new raw OPC UA status literals: a hexadecimal literal in product
code whose value is one of the standard status codes
(tools/gen_status/status_codes.csv) is to be written by its name
(uasdk/base/generated/StatusCodes.h, or the stack's OpcUa_ names in
platform/uastack).

The literals written before the names existed are listed with their count
per file in raw_literals.txt; a file may keep at most that many. Generated
files (generated/ folders, StatusCodeRows.cpp) and the folders the layer
table puts outside the product (tests, benchmarks) are not read.

    check_literals.py --root TREE [--baseline FILE] [--write-baseline]
"""

import argparse
import csv
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "layers"))
import check_includes  # noqa: E402  (the layer table's folders)

LITERAL = re.compile(r"\b0[xX]([0-9A-Fa-f]{8})[uUlL]*\b")
GENERATED = ("uasdk/base/StatusCodeRows.cpp",)


def status_codes():
    with open(os.path.join(HERE, "status_codes.csv"), encoding="utf-8", newline="") as f:
        return {int(row["Code"], 16) for row in csv.DictReader(f)} - {0}


def counts(root, codes):
    table = check_includes.read_table(os.path.join(root, "docs", "layers.txt"))
    found = {}
    for top in check_includes.product_folders(root, table):
        for path in check_includes.product_files(root, top):
            if "/generated/" in path or path in GENERATED:
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                n = sum(1 for m in LITERAL.finditer(source.read()) if int(m.group(1), 16) in codes)
            if n:
                found[path] = n
    return found


def read_baseline(path):
    baseline = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].split()
                if len(line) == 2:
                    baseline[line[0]] = int(line[1])
    return baseline


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--baseline", default=os.path.join(HERE, "raw_literals.txt"))
    parser.add_argument("--write-baseline", action="store_true", help="write today's counts as the baseline")
    args = parser.parse_args()
    found = counts(args.root, status_codes())
    if args.write_baseline:
        with open(args.baseline, "w", encoding="utf-8") as f:
            f.write("# Raw OPC UA status literals written before their names existed: file and count.\n"
                    "# A file may lower its count (write the names instead); none may raise it.\n")
            for path in sorted(found):
                f.write(f"{path} {found[path]}\n")
        return 0
    baseline = read_baseline(args.baseline)
    faults = [f"{path}: {n} raw OPC UA status literal(s), {baseline.get(path, 0)} allowed: write the status "
              f"code's name (uasdk/base/generated/StatusCodes.h)" for path, n in sorted(found.items())
              if n > baseline.get(path, 0)]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
