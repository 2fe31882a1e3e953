#!/usr/bin/env python3
"""Holds docs/roads.md to the code: every file the page names exists, and
every function, class or class::method it names is defined where the page
says.

The page's tables follow a road hop by hop; each row has a file cell and a
function cell. A name in backticks is looked for by where it stands:

- in the function cell: defined in the row's file;
- in parentheses with a path, or just before parentheses holding only
  paths: defined in one of those files;
- in parentheses without a path: defined in the row's file;
- anywhere else (the prose names a type or an interface the hop hands on):
  declared or defined somewhere in the product's folders.

"Defined" means a body: `Class::method(...) {` outside the class, or
`method(...) {` at the class's own level inside `class Class { ... }`; for a
name without `::`, a function with a body or a class, struct, union or enum
with one, or an alias. A declaration (also an interface's `STDMETHOD`)
counts only for the last kind of name.
A path is a backticked text with a folder and a source or text suffix,
read from the top of the tree.

    check_names.py --root .                 # the tree's docs/roads.md
    check_names.py --root DIR --page FILE
"""

import argparse
import os
import re
import sys

PATH = re.compile(r"^[\w.-]+(?:/[\w.-]+)+\.(?:h|hpp|c|cc|cpp|inc|py|js|cmake|txt|md|xml)$")
NAME = re.compile(r"^~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*$")
TICKED = re.compile(r"`([^`]+)`")
GROUP = re.compile(r"\(([^()]*)\)")
SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
# Folders the page does not describe: the prose's names are looked for in
# the product, not in its tests or tools.
NOT_PRODUCT = {"tests", "bench", "tools", "scripts", "docs", "node_modules"}

# Comments and literals, blanked before names are looked for; newlines stay
# so that offsets keep their lines.
BLANKED = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|(?<![\w])\'(?:\\.|[^\'\\\n])+\'',
                     re.S)
# What may stand between a function's parameters and its body.
TO_BODY = re.compile(r"\s*(?:(?:const|noexcept|override|final|volatile|mutable|try)\b\s*|&&?\s*|noexcept\s*\([^)]*\)\s*"
                     r"|->[^{;]*?)*(\{|:(?!:))")


def blank(text):
    return BLANKED.sub(lambda m: re.sub(r"[^\n]", " ", m.group()), text)


def closing(text, start):
    """The index just past the bracket that closes the one at start, or None."""
    opening, close = text[start], {"(": ")", "{": "}"}[text[start]]
    depth = 0
    for i in range(start, len(text)):
        if text[i] == opening:
            depth += 1
        elif text[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
    return None


def has_body(text, paren):
    """Whether the parameter list opening at paren is followed by a body (or a
    constructor's initialisers)."""
    end = closing(text, paren)
    return end is not None and TO_BODY.match(text, end) is not None


def is_declaration(text, paren):
    end = closing(text, paren)
    return end is not None and re.match(r"[^{};]*;", text[end:]) is not None


def class_levels(text, owner):
    """The text at the own level of each class or struct named owner: nested
    bodies blanked, so that calls inside inline methods are not taken for
    the class's members."""
    pattern = re.compile(r"\b(?:class|struct)\s+(?:\w+\s+)*?(?:\w+::)*" + re.escape(owner) + r"\b[^;{()]*\{")
    for match in pattern.finditer(text):
        depth, level = 0, []
        for ch in text[match.end() - 1:]:
            if ch == "{":
                depth += 1
                level.append("{" if depth == 2 else " ")
            elif ch == "}":
                depth -= 1
                if depth == 0:
                    break
                level.append("}" if depth == 1 else " ")
            else:
                level.append(ch if depth == 1 or ch == "\n" else " ")
        yield "".join(level)


def defines(text, name, declared=False):
    """Whether the blanked source text defines name (declares it, when
    declared is set)."""
    parts = name.split("::")
    member = re.escape(parts[-1])
    if len(parts) > 1:
        owner = parts[-2]
        for match in re.finditer(r"\b" + re.escape(owner) + r"::" + member + r"\s*\(", text):
            if has_body(text, match.end() - 1):
                return True
        for level in class_levels(text, owner):
            for match in re.finditer(r"(?<![\w.>])" + member + r"\s*\(", level):
                paren = match.end() - 1
                if has_body(level, paren) or (declared and is_declaration(level, paren)):
                    return True
            # An interface's method as COM's macros declare it.
            if declared and re.search(r"\bSTDMETHOD_?\((?:[^()]*,\s*)?" + member + r"\s*\)", level):
                return True
        return False
    if re.search(r"\b(?:class|struct|union|enum)\s+(?:(?:class|struct)\s+)?(?:\w+\s+)*?" + member +
                 r"\b[^;{()]*\{", text):
        return True
    if re.search(r"\busing\s+" + member + r"\s*=|\btypedef\b[^;]*\b" + member + r"\s*;", text):
        return True
    for match in re.finditer(r"(?<![\w.>])(?:\w+::)*" + member + r"\s*\(", text):
        paren = match.end() - 1
        if has_body(text, paren):
            return True
        if declared and is_declaration(text, paren) and re.search(r"[\w>*&]\s+$", text[max(0, match.start() - 80):match.start()]):
            return True
    return False


class Tree:
    def __init__(self, root):
        self.root = root
        self.texts = {}

    def exists(self, path):
        return os.path.isfile(os.path.join(self.root, path))

    def text(self, path):
        if path not in self.texts:
            with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as source:
                self.texts[path] = source.read()
        return self.texts[path]

    def defines(self, path, name, declared=False):
        raw = self.text(path)
        return name.split("::")[-1] in raw and defines(blank(raw), name, declared)

    def product_sources(self):
        for top in sorted(os.listdir(self.root)):
            folder = os.path.join(self.root, top)
            if (top.startswith(".") or top in NOT_PRODUCT or not os.path.isdir(folder)
                    or os.path.exists(os.path.join(folder, "CMakeCache.txt"))):
                continue
            for directory, subdirs, files in os.walk(folder):
                subdirs[:] = sorted(d for d in subdirs if d not in NOT_PRODUCT and not d.startswith("."))
                for name in sorted(files):
                    if name.endswith(SOURCES):
                        yield os.path.relpath(os.path.join(directory, name), self.root).replace(os.sep, "/")

    def defined_anywhere(self, name):
        return any(self.defines(path, name, declared=True) for path in self.product_sources())


def ticked(text):
    """The paths and the names in backticks in text."""
    paths, names = [], []
    for item in TICKED.findall(text):
        if PATH.match(item):
            paths.append(item)
        elif NAME.match(item):
            names.append(item)
    return paths, names


def places(cell, row_files):
    """Each name of a prose cell with the files it must be defined in (None:
    anywhere in the product)."""
    found = []
    rest = cell
    for group in GROUP.finditer(cell):
        paths, names = ticked(group.group(1))
        if not paths and not names:
            continue
        for name in names:
            found.append((name, paths or row_files))
        # A name just before parentheses that hold only paths goes with them.
        before = re.search(r"`([^`]+)`\s*$", cell[:group.start()])
        if paths and not names and before and NAME.match(before.group(1)):
            found.append((before.group(1), paths))
            rest = rest.replace(before.group(0), " ", 1)
        rest = rest.replace(group.group(0), " ", 1)
    for name in ticked(rest)[1]:
        found.append((name, None))
    return found


def check(root, page):
    """The faults found, one line each, and how many names were looked for."""
    tree = Tree(root)
    shown = os.path.relpath(page, root) if os.path.abspath(page).startswith(os.path.abspath(root)) else page
    faults, checked = [], 0
    columns = None
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        where = f"{shown}:{number}"
        for path in ticked(line)[0]:
            checked += 1
            if not tree.exists(path):
                faults.append(f"{where}: {path} does not exist")
        if not line.startswith("|"):
            columns = None
            for name, files in places(line, []):
                checked += 1
                if not tree.defined_anywhere(name):
                    faults.append(f"{where}: {name} is defined nowhere in the product")
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if columns is None:
            columns = [c.lower() for c in cells]
            continue
        if all(set(c) <= set("-: ") for c in cells):
            continue
        cell = dict(zip(columns, cells))
        row_files = ticked(cell.get("file", ""))[0]
        wanted = [(name, row_files) for name in ticked(cell.get("function", ""))[1]]
        for column, text in cell.items():
            if column not in ("file", "function"):
                wanted += places(text, row_files)
        for name, files in wanted:
            checked += 1
            if files is None:
                if not tree.defined_anywhere(name):
                    faults.append(f"{where}: {name} is defined nowhere in the product")
                continue
            present = [f for f in files if tree.exists(f)]
            if not files:
                faults.append(f"{where}: {name} has no file in its row to be looked for in")
            elif present and not any(tree.defines(f, name) for f in present):
                faults.append(f"{where}: {name} is not defined in {' or '.join(present)}")
    return faults, checked


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="top of the source tree")
    parser.add_argument("--page", help="the page (default: <root>/docs/roads.md)")
    args = parser.parse_args()
    page = args.page or os.path.join(args.root, "docs", "roads.md")
    try:
        faults, checked = check(args.root, page)
    except OSError as e:
        print(e, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    print(f"check_names: {checked} paths and names of {os.path.basename(page)} looked for, {len(faults)} stale",
          file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
