#!/usr/bin/env bash
# Runs the stack's codec benchmarks and the same work through node-opcua and
# prints both and their ratio. Usage: bench/uastack/compare.sh [build dir]
#
# The DataValue and Variant workloads (UaWorkloadBench.cpp beside
# node-workload-bench.js) first check that the stack, the SDK and
# node-opcua encode the same bytes, then run ROUNDS (default 5) rounds, in
# each every workload in a process of its own, ours and node-opcua's, and
# print the median with the spread (lowest-highest) of every figure and of
# the ratio node-opcua/ours, against the ratio each path is to reach.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${ROUNDS:-5}
bench="$build/bench/uastack/uastack_codec_bench"
workload="$build/bench/uastack/uastack_workload_bench"
[ -x "$bench" ] || cmake --build "$build" --target uastack_codec_bench >/dev/null
[ -x "$workload" ] || cmake --build "$build" --target uastack_workload_bench >/dev/null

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

# The same bytes from all three, or no figures at all.
bytes=$(mktemp -d)
trap 'rm -rf "$bytes"' EXIT
node bench/uastack/node-workload-bench.js --write-bytes="$bytes"
"$workload" --write-bytes="$bytes"
for path in stack sdk; do
  for work in datavalue variant; do
    if ! cmp -s "$bytes/$work.bin" "$bytes/$path-$work.bin"; then
      echo "$path $work: bytes differ from node-opcua's" >&2
      exit 1
    fi
  done
done
echo
echo "DataValue and Variant workloads, 10000 items each: stack and SDK bytes equal node-opcua's"

# Each workload runs in a process of its own, ours and node-opcua's alike:
# what one workload leaves behind in the heap (pages kept, allocator
# thresholds moved) must not flatter or burden the next.
rows='stack DataValue encode|BM_StackDataValueEncode|datavalue_encode_ns|16
stack DataValue decode|BM_StackDataValueDecode|datavalue_decode_ns|48
stack Variant encode|BM_StackVariantEncode|variant_encode_ns|10
stack Variant decode|BM_StackVariantDecode|variant_decode_ns|6
SDK DataValue encode|BM_SdkDataValueEncode|datavalue_encode_ns|7
SDK DataValue decode|BM_SdkDataValueDecode|datavalue_decode_ns|20
SDK Variant encode|BM_SdkVariantEncode|variant_encode_ns|4
SDK Variant decode|BM_SdkVariantDecode|variant_decode_ns|2.6'
runs="$bytes/runs"
mkdir -p "$runs"
for ((round = 1; round <= rounds; ++round)); do
  while IFS='|' read -r _ name key _; do
    "$workload" --benchmark_format=json --benchmark_min_time=0.3 --benchmark_filter="^$name\$" 2>/dev/null |
      tr -d '\n' >"$runs/$round-$name.json"
    [ -s "$runs/$round-$key.json" ] || node bench/uastack/node-workload-bench.js --only="$key" >"$runs/$round-$key.json"
  done <<<"$rows"
done

node -e '
const fs = require("fs");
const [dir, rounds, rowText] = process.argv.slice(1);
const rows = rowText.split("\n").map((line) => line.split("|"));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const spread = (xs, digits, unit = "") =>
  `${median(xs).toFixed(digits)}${unit} (${Math.min(...xs).toFixed(digits)}-${Math.max(...xs).toFixed(digits)})`;
const read = (round, what) => JSON.parse(fs.readFileSync(`${dir}/${round}-${what}.json`, "utf8"));
console.log(`${rounds} rounds, each workload in a process of its own; median (lowest-highest) of each; ` +
            "us per pass of 10000 items");
console.log("what                     ours us                 node-opcua us             node-opcua/ours        target");
for (const [what, name, key, target] of rows) {
  const ours = [], theirs = [], ratios = [];
  for (let round = 1; round <= Number(rounds); ++round) {
    const b = read(round, name).benchmarks.find((x) => x.name === name);
    const scale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit];
    const a = b.real_time * scale;
    const t = read(round, key)[key];
    ours.push(a / 1e3);
    theirs.push(t / 1e3);
    ratios.push(t / a);
  }
  const met = median(ratios) >= Number(target) ? "met" : "NOT met";
  console.log(`${what.padEnd(25)}${spread(ours, 1).padEnd(24)}${spread(theirs, 1).padEnd(26)}` +
              `${spread(ratios, 1, "x").padEnd(23)}>= ${target}x ${met}`);
}
' "$runs" "$rounds" "$rows"
