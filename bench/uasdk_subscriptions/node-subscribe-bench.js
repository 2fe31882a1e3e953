#!/usr/bin/env node
"use strict";
// Data-change notifications per second received by node-opcua's client:
// one subscription at 100 ms (or the given interval) on
// ns=1;s=Dynamic.Extra.0 .. <count - 1> (sampling at the same interval,
// queue 1, created <batch> items per request, default 1000), counted over
// the given seconds after a warm-up.
// Usage: node-subscribe-bench.js <endpointUrl> <count> <seconds> [interval [batch]];
// prints JSON.

const { opcua, openSession, createSubscription, run } = require("../node-client");
const { AttributeIds, TimestampsToReturn, ClientMonitoredItemGroup } = opcua;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function main() {
  const [url, countText, secondsText, intervalText, batchText] = process.argv.slice(2);
  const count = Number(countText || 10000);
  const seconds = Number(secondsText || 10);
  const interval = Number(intervalText || 100);
  const batch = Number(batchText || 1000);
  const { client, session } = await openSession(url);
  // Publishing off until every item is there: a client flooded with the
  // first batches' changes would create the later ones slowly.
  const subscription = createSubscription(session, interval, false);
  await new Promise((resolve, reject) => {
    subscription.on("started", resolve);
    subscription.on("internal_error", reject);
  });
  // Items created in batches, one request per batch after the one before
  // was answered, as a careful client does: a single request of 100,000
  // items is more than one message of sane size.
  let notifications = 0;
  for (let first = 0; first < count; first += batch) {
    const items = [];
    for (let i = first; i < Math.min(count, first + batch); ++i)
      items.push({ nodeId: `ns=1;s=Dynamic.Extra.${i}`, attributeId: AttributeIds.Value });
    const group = ClientMonitoredItemGroup.create(subscription, items,
      { samplingInterval: interval, queueSize: 1, discardOldest: true }, TimestampsToReturn.Both);
    group.on("changed", () => { ++notifications; });
    await new Promise((resolve, reject) => {
      group.on("initialized", resolve);
      group.on("err", reject);
    });
  }
  await subscription.setPublishingMode(true);
  await sleep(2000);  // warm-up
  const before = notifications;
  const cpuBefore = process.cpuUsage();
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const cpu = process.cpuUsage(cpuBefore);
  const received = notifications - before;
  await subscription.terminate();
  await session.close();
  await client.disconnect();
  console.log(JSON.stringify({
    notifications: received,
    seconds: elapsed,
    notifications_per_second: received / elapsed,
    cpu_per_second: (cpu.user + cpu.system) / 1e6 / elapsed,
  }));
}

run(main);
