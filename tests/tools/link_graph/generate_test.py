#!/usr/bin/env python3
"""The link graph check fails as soon as the build's links and the page part.

Takes the build's own link-graph.txt, writes a page from it (the check
passes), then takes one link line away and adds another: each time the
check fails and names the arrow that changed.
"""

import os
import subprocess
import sys
import tempfile

GENERATE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "link_graph", "generate.py")
PAGE = "# Page\n\n<!-- link graph: tools/link_graph/generate.py -->\n```mermaid\n```\n\nAfter.\n"


def run(graph, doc, *mode):
    return subprocess.run([sys.executable, GENERATE, "--graph", graph, "--doc", doc, *mode],
                          capture_output=True, text=True)


def rewrite(graph, target, change):
    with open(graph) as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if line.split(" ", 1)[0] == target:
            head, _, links = line.partition(" : ")
            lines[i] = f"{head} : {' '.join(change(links.split()))}"
    with open(graph, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    built = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        graph, doc = os.path.join(work, "link-graph.txt"), os.path.join(work, "page.md")
        with open(built) as f, open(graph, "w") as g:
            g.write(f.read())
        with open(doc, "w") as f:
            f.write(PAGE)
        if run(graph, doc, "--write").returncode != 0 or run(graph, doc, "--check").returncode != 0:
            sys.exit("a page written from the graph does not pass its own check")
        with open(doc) as f:
            page = f.read()
        if not page.endswith("```\n\nAfter.\n") or "korvex --> " not in page:
            sys.exit(f"the page around the block changed, or korvex links nothing:\n{page}")

        # Korvex's links, one taken away: its arrow goes from the page's
        # picture, and the check says so.
        korvex_line = next(line for line in page.splitlines() if line.startswith("  korvex --> "))
        removed = korvex_line.split(" --> ")[1].split(" & ")[0]
        rewrite(graph, "korvex", lambda links: [l for l in links if l.removeprefix("pexol_") != removed])
        result = run(graph, doc, "--check")
        if result.returncode == 0 or f"-{korvex_line}" not in result.stdout:
            failures.append(f"a removed link of korvex ({removed}) passed the check:\n{result.stdout}")

        # A link Ottwyn does not have: a new arrow.
        with open(built) as f, open(graph, "w") as g:
            g.write(f.read())
        rewrite(graph, "ottwyn", lambda links: links + ["pexol_framework"])
        result = run(graph, doc, "--check")
        if result.returncode == 0 or "+  ottwyn --> " not in result.stdout or "framework" not in result.stdout:
            failures.append(f"an added link of ottwyn passed the check:\n{result.stdout}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
