#!/usr/bin/env python3
"""Writes the link graph block of docs/architecture.md from the build's own link lines.

The build writes every product target with what its link lines name
(`<build>/link-graph.txt`, tools/link_graph/LinkGraph.cmake). From it this
tool draws the four deliverables and every library of ours they link,
directly or through others, as a mermaid graph: one arrow per link line that
no longer path of the graph already implies. Nodes are found by target name,
never by folder, so the picture follows a moved folder by itself; the
platform substitutes are grouped by their folder.

    generate.py --graph build/link-graph.txt --doc docs/architecture.md          # print the block
    generate.py --graph build/link-graph.txt --doc docs/architecture.md --write  # put it into the page
    generate.py --graph build/link-graph.txt --doc docs/architecture.md --check  # fail when they differ
"""

import argparse
import difflib
import re
import sys

# The deliverables, by target name: the roots of the picture.
DELIVERABLES = ("korvex", "sarvel", "brennic", "ottwyn")
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
BLOCK = re.compile(r"(<!-- link graph: tools/link_graph/generate\.py -->\n```mermaid\n)(.*?)(```\n)", re.S)


class Target:
    def __init__(self, name, kind, folder, file, links):
        self.name, self.kind, self.folder, self.file, self.links = name, kind, folder, file, links


def read_graph(path):
    targets = {}
    with open(path, encoding="utf-8") as graph:
        for number, line in enumerate(graph, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            head, sep, links = line.partition(" : ")
            if not sep and line.endswith(" :"):
                head, links = line[:-2], ""
            fields = head.split(" ")
            if len(fields) != 4:
                raise SystemExit(f"{path}:{number}: not a link graph line: {line!r}")
            name, kind, folder, file = fields
            targets[name] = Target(name, kind, folder, file, links.split())
    return targets


def node_id(name):
    short = name[len("pexol_"):] if name.startswith("pexol_") else name
    return re.sub(r"[^A-Za-z0-9_]", "_", short)


def closure(targets):
    """The deliverables and the libraries of ours they reach, with their links among each other."""
    missing = [name for name in DELIVERABLES if name not in targets]
    if missing:
        raise SystemExit(f"link graph: no target {', '.join(missing)} in the build")
    nodes, todo = set(), list(DELIVERABLES)
    while todo:
        name = todo.pop()
        if name in nodes:
            continue
        nodes.add(name)
        for link in targets[name].links:
            if link in targets and targets[link].kind in LIBRARY_TYPES:
                todo.append(link)
    edges = {name: sorted({link for link in targets[name].links if link in nodes and link != name})
             for name in nodes}
    return nodes, edges


def reduce(nodes, edges):
    """Drops each arrow that a longer path between the same two nodes implies."""
    reach = {}

    def reachable(name):
        if name not in reach:
            reach[name] = set()
            for link in edges[name]:
                reach[name] |= {link} | reachable(link)
        return reach[name]

    kept = {}
    for name in nodes:
        kept[name] = [link for link in edges[name]
                      if not any(link in reachable(other) for other in edges[name] if other != link)]
    return kept


def order(nodes, edges):
    """Libraries below the ones that link them; by name where the graph leaves it open."""
    placed, result = set(), []
    pending = sorted(nodes)
    while pending:
        ready = [name for name in pending if all(link in placed for link in edges[name])]
        if not ready:
            raise SystemExit(f"link graph: a cycle among {', '.join(pending)}")
        for name in ready:
            placed.add(name)
            result.append(name)
        pending = [name for name in pending if name not in placed]
    return result


def block(targets):
    nodes, edges = closure(targets)
    edges = reduce(nodes, edges)
    ordered = order(nodes, edges)

    def shape(name):
        target = targets[name]
        if name in DELIVERABLES:
            return f"{node_id(name)}([{target.file}])"
        return f"{node_id(name)}[{name}]"

    lines = ["graph BT"]
    platform = [name for name in ordered if targets[name].folder.split("/")[0] == "platform"
                and name not in DELIVERABLES]
    if platform:
        lines.append("  subgraph platform")
        lines += [f"    {shape(name)}" for name in platform]
        lines.append("  end")
    lines += [f"  {shape(name)}" for name in ordered if name not in platform]
    for name in ordered:
        if edges[name]:
            lines.append(f"  {node_id(name)} --> {' & '.join(node_id(link) for link in edges[name])}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--graph", required=True, help="the build's link-graph.txt")
    parser.add_argument("--doc", required=True, help="docs/architecture.md")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--write", action="store_true", help="put the block into the page")
    mode.add_argument("--check", action="store_true", help="fail when the page's block differs")
    args = parser.parse_args()

    wanted = block(read_graph(args.graph))
    with open(args.doc, encoding="utf-8") as doc:
        page = doc.read()
    found = BLOCK.search(page)
    if not found:
        raise SystemExit(f"{args.doc}: no link graph block (a mermaid block after "
                         "'<!-- link graph: tools/link_graph/generate.py -->')")
    if args.write:
        if found.group(2) != wanted:
            with open(args.doc, "w", encoding="utf-8") as doc:
                doc.write(page[:found.start(2)] + wanted + page[found.end(2):])
        return 0
    if args.check:
        if found.group(2) == wanted:
            return 0
        diff = difflib.unified_diff(found.group(2).splitlines(True), wanted.splitlines(True),
                                    f"{args.doc} (committed)", "the build's link graph")
        sys.stdout.write("".join(diff))
        print(f"{args.doc}: the link graph differs from the build's; run tools/link_graph/generate.py "
              f"--graph {args.graph} --doc {args.doc} --write")
        return 1
    sys.stdout.write(wanted)
    return 0


if __name__ == "__main__":
    sys.exit(main())
