#!/usr/bin/env python3
"""Holds product code to the layer table: every include of a product file,
`#include "…"` and `#include <…>` alike, must name a file of its own
folder's layer or of a layer the table lets that folder use.

The table (docs/layers.txt) has one line per folder:

    <folder>: <folder it may include> ... (<listed exception>) ...

and one line naming the top-level folders that hold no product code:

    [outside] <folder> ...

A file belongs to the row whose folder is the longest prefix of its path
(whole path components), so subfolders such as generated/ or internal/ go
with their folder until they get a row of their own. Every top-level folder
of the tree is product code unless the table puts it outside (hidden folders
and build trees apart): a product file under no row, a top-level folder the
table lacks, or an include of a file under no row fails too, so a new folder
joins the table before it joins the tree. The rows are in layer order: a row
may name only rows above it, apart from the exceptions it lists in
parentheses.

Includes are read as the preprocessor reads them: a line ending in a
backslash goes on with the next one. An include that names its file through
a macro (`#include SOMETHING`) is refused: what it includes is not known
without running the preprocessor.

An include is read as a path from the top of the tree (the build puts the
top on the include path), or, for the quoted form, as a path from the
includer's folder where such a file exists. An angle include whose first
component is no folder of the tree is a system or library header.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# An include whose operand is neither form: a macro the check cannot read.
ANY_INCLUDE = re.compile(r"^\s*#\s*include\b\s*(.*?)\s*$")
OUTSIDE = "[outside]"


class TableError(Exception):
    pass


class Table:
    def __init__(self, rows, outside):
        self.rows = rows  # {folder: set of folders it may include}
        self.outside = outside  # top-level folders that hold no product code


def read_table(path):
    """The rows and the folders outside the product."""
    rows = {}
    exceptions = {}
    outside = set()
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith(OUTSIDE):
                for name in line[len(OUTSIDE):].split():
                    if "/" in name.strip("/"):
                        raise TableError(f"{path}:{number}: {name}: only top-level folders are outside the product")
                    outside.add(name.strip("/"))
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
    for folder in sorted(rows):
        if folder.split("/", 1)[0] in outside:
            raise TableError(f"{path}: {folder} has a row, but its top-level folder is outside the product")
    return Table(rows, outside)


def layer_of(path, rows):
    """The table row a file belongs to, or None."""
    best = None
    for folder in rows:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def product_folders(root, table):
    """The top-level folders the check reads: all but hidden ones, build
    trees and those the table puts outside."""
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if (os.path.isdir(path) and not name.startswith(".") and name not in table.outside
                and not os.path.exists(os.path.join(path, "CMakeCache.txt"))):
            yield name


def product_files(root, top):
    for directory, subdirs, files in os.walk(os.path.join(root, top)):
        subdirs[:] = sorted(d for d in subdirs if d != "node_modules")
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def included_path(root, includer, quoted, name):
    """The tree path an include names, or None for a header from outside
    the tree."""
    if quoted:
        beside = os.path.normpath(os.path.join(os.path.dirname(includer), name)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, beside)):
            return beside
        if "/" not in name:
            return None  # a file beside the includer that the build makes
        return os.path.normpath(name).replace(os.sep, "/")
    top = name.split("/", 1)[0]
    if "/" not in name or not os.path.isdir(os.path.join(root, top)):
        return None
    return os.path.normpath(name).replace(os.sep, "/")


def logical_lines(source):
    """The file's lines as the preprocessor reads them, each with the number
    of its first physical line: a backslash at a line's end joins the next
    line to it."""
    number, text = None, ""
    for physical, line in enumerate(source, 1):
        line = line.rstrip("\r\n")
        if number is None:
            number = physical
        if line.endswith("\\"):
            text += line[:-1]
            continue
        yield number, text + line
        number, text = None, ""
    if number is not None:
        yield number, text


def check(root, table):
    """The faults found, one line each."""
    rows = table.rows
    tops = {folder.split("/", 1)[0] for folder in rows}
    faults = []
    for top in product_folders(root, table):
        files = list(product_files(root, top))
        if top not in tops:
            if files:
                faults.append(f"{top}: a product folder the layer table lacks (give it a row, or put it outside)")
            continue
        for path in files:
            layer = layer_of(path, rows)
            if layer is None:
                faults.append(f"{path}: its folder has no row in the layer table")
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                for number, line in logical_lines(source):
                    match = INCLUDE.match(line)
                    if not match:
                        other = ANY_INCLUDE.match(line)
                        if other:
                            faults.append(f"{path}:{number}: includes through a macro ({other.group(1) or 'nothing'}): "
                                          f"the check cannot tell which file; name the file")
                        continue
                    quoted = match.group(1) is not None
                    name = match.group(1) if quoted else match.group(2)
                    target = included_path(root, path, quoted, name)
                    if target is None:
                        continue
                    used = layer_of(target, rows)
                    if used is None:
                        faults.append(f"{path}:{number}: includes {name}, which is in no layer of the table")
                    elif used != layer and used not in rows[layer]:
                        faults.append(f"{path}:{number}: includes {name}: {layer} may not include {used}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="top of the source tree")
    parser.add_argument("--table", help="the layer table (default: <root>/docs/layers.txt)")
    args = parser.parse_args()
    try:
        table = read_table(args.table or os.path.join(args.root, "docs", "layers.txt"))
    except (OSError, TableError) as e:
        print(e, file=sys.stderr)
        return 2
    faults = check(args.root, table)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) against the layer table {args.table or 'docs/layers.txt'}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
