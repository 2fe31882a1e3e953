#!/usr/bin/env node
"use strict";
// Read round trips per second by node-opcua's client: one session, one Read
// of ns=1;s=Scalar.Double after the other for the given seconds.
// Usage: node-read-bench.js <endpointUrl> <seconds>; prints JSON.

const { opcua, openSession, run } = require("../node-client");
const { AttributeIds } = opcua;

async function main() {
  const [url, secondsText] = process.argv.slice(2);
  const seconds = Number(secondsText || 3);
  const { client, session } = await openSession(url);
  const node = { nodeId: "ns=1;s=Scalar.Double", attributeId: AttributeIds.Value };
  for (let i = 0; i < 200; ++i) await session.read(node);  // warm-up
  let reads = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(Math.round(seconds * 1e9));
  let now = start;
  while (now < end) {
    await session.read(node);
    ++reads;
    now = process.hrtime.bigint();
  }
  const elapsed = Number(now - start) / 1e9;
  await session.close();
  await client.disconnect();
  console.log(JSON.stringify({ reads, seconds: elapsed, reads_per_second: reads / elapsed }));
}

run(main);
