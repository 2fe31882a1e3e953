#!/usr/bin/env python3
"""Holds product code to the layer table: every `#include "…"` of a product
file must name a file of its own folder's layer or of a layer the table lets
that folder use.

The table (docs/layers.txt) has one line per folder:

    <folder>: <folder it may include> ... (<listed exception>) ...

A file belongs to the row whose folder is the longest prefix of its path
(whole path components), so subfolders such as generated/ or internal/ go
with their folder until they get a row of their own. A product file under no
row, or an include of a file under no row, fails too: a new folder joins the
table before it joins the tree. The rows are in layer order: a row may name
only rows above it, apart from the exceptions it lists in parentheses.
"""

import argparse
import os
import re
import sys

# Product code: what the deliverables are built from.
PRODUCT_ROOTS = ("platform", "framework", "uasdk", "channel-interface", "service", "channel", "browser", "tools")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


class TableError(Exception):
    pass


def read_table(path):
    """The rows as {folder: set of folders it may include}."""
    rows = {}
    exceptions = {}
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            folder, sep, uses = line.partition(":")
            folder = folder.strip().rstrip("/")
            if not sep or not folder:
                raise TableError(f"{path}:{number}: expected '<folder>: <folders it may include>'")
            if folder in rows:
                raise TableError(f"{path}:{number}: {folder} has a row already")
            names = uses.split()
            rows[folder] = {n.strip("()").rstrip("/") for n in names}
            exceptions[folder] = {n.strip("()").rstrip("/") for n in names if n.startswith("(")}
    above = set()
    for folder, uses in rows.items():
        for used in sorted(uses - rows.keys()):
            raise TableError(f"{path}: {folder} may include {used}, which has no row")
        for used in sorted(uses - above - exceptions[folder]):
            raise TableError(f"{path}: {folder} may include {used}, a row below it")
        above.add(folder)
    return rows


def layer_of(path, rows):
    """The table row a file belongs to, or None."""
    best = None
    for folder in rows:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def product_files(root):
    for top in PRODUCT_ROOTS:
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs[:] = sorted(d for d in subdirs if d != "node_modules")
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def check(root, rows):
    """The faults found, one line each."""
    faults = []
    for path in product_files(root):
        layer = layer_of(path, rows)
        if layer is None:
            faults.append(f"{path}: its folder has no row in the layer table")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match or "/" not in match.group(1):
                    continue  # a file beside the includer
                target = match.group(1)
                used = layer_of(target, rows)
                if used is None:
                    faults.append(f"{path}:{number}: includes {target}, which is in no layer of the table")
                elif used != layer and used not in rows[layer]:
                    faults.append(f"{path}:{number}: includes {target}: {layer} may not include {used}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="top of the source tree")
    parser.add_argument("--table", help="the layer table (default: <root>/docs/layers.txt)")
    args = parser.parse_args()
    try:
        rows = read_table(args.table or os.path.join(args.root, "docs", "layers.txt"))
    except (OSError, TableError) as e:
        print(e, file=sys.stderr)
        return 2
    faults = check(args.root, rows)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) cross a layer the table does not allow", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
