#!/usr/bin/env bash
# scripts/demo on the built tree: it leaves nothing in build/bin (traces and
# certificate stores go under its own root), and no program it started
# outlives the root it removed.
set -euo pipefail
source_dir=$1
bin_dir=$2
cd "$source_dir"
listing() { (cd "$bin_dir" && find . | sort); }
before=$(listing)
output=$(mktemp)
trap 'rm -f "$output"' EXIT
if ! PEXOL_DEMO_BUILT=1 PEXOL_DEMO_SECONDS=3 scripts/demo >"$output" 2>&1; then
  cat "$output"
  echo "demo-test: the demo failed" >&2
  exit 1
fi
# A newcomer's first run shows no word of the shell's own (bash prints
# "scripts/demo: line N: …" for what it warns of).
if grep -n '^scripts/demo: line [0-9]*:' "$output"; then
  echo "demo-test: the shell warned while the demo ran" >&2
  exit 1
fi
after=$(listing)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") || true
  echo "demo-test: the demo left files in $bin_dir" >&2
  exit 1
fi
root=$(sed -n 's/^korvex registered under //p' "$output" | head -1)
if [ -z "$root" ]; then
  cat "$output"
  echo "demo-test: the demo did not say its root" >&2
  exit 1
fi
if [ -e "$root" ]; then
  echo "demo-test: the demo's root $root is still there" >&2
  exit 1
fi
for pid in /proc/[0-9]*; do
  exe=$(readlink "$pid/exe" 2>/dev/null) || continue
  case "$exe" in
    "$root/"*)
      echo "demo-test: ${pid#/proc/} ($exe) outlived the demo's root" >&2
      exit 1
      ;;
  esac
done
echo "demo-test: build/bin unchanged, $root gone with its programs"
