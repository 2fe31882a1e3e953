// The timing loop of the node-opcua benchmarks: mean nanoseconds per pass
// of fn after a warm-up, over at least half a second.
"use strict";

function measure(fn) {
  for (let i = 0; i < 20; ++i) fn();
  let passes = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 500000000n) {
    fn();
    ++passes;
    elapsed = process.hrtime.bigint() - start;
  }
  return Number(elapsed) / passes;
}

module.exports = { measure };
