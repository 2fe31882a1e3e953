#!/usr/bin/env bash
# Runs the stack's codec benchmark and the same work through node-opcua and
# prints both and their ratio. Usage: bench/uastack/compare.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench="$build/bench/uastack/uastack_codec_bench"
[ -x "$bench" ] || cmake --build "$build" --target uastack_codec_bench >/dev/null

ours=$("$bench" --benchmark_format=json --benchmark_min_time=0.5 2>/dev/null)
theirs=$(node bench/uastack/node-codec-bench.js)

node -e '
const ours = JSON.parse(process.argv[1]);
const theirs = JSON.parse(process.argv[2]);
const ns = (name) => {
  const b = ours.benchmarks.find((x) => x.name === name);
  const scale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit];
  return b.real_time * scale;
};
const rows = [
  ["encode", ns("BM_Encode10000Records"), theirs.encode_ns],
  ["decode", ns("BM_Decode10000Records"), theirs.decode_ns],
];
console.log(`10000 records (NodeId, DateTime, Double, StatusCode), ${theirs.bytes} bytes`);
for (const [what, a, b] of rows) {
  console.log(`${what}: uastack ${(a / 1e3).toFixed(1)} us, node-opcua ${(b / 1e3).toFixed(1)} us, node-opcua/uastack ${(b / a).toFixed(2)}x`);
}
' "$ours" "$theirs"
