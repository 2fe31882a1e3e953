#!/usr/bin/env node
"use strict";
const started = process.hrtime.bigint();
// node-opcua's client doing what the host's start does: connect, a session,
// one subscription at the given interval on the given nodes of namespace 1,
// until each has shown a good value and the last one (the changing one) the
// given count of values. Prints JSON: seconds from the script's start (its
// libraries' loading included, as the host's start includes its own).
// Usage: node-start-bench.js <endpointUrl> <interval> <changingValues> <node>...

const { opcua, openSession, createSubscription, run } = require("../node-client");
const { AttributeIds, TimestampsToReturn, ClientMonitoredItemGroup, StatusCodes } = opcua;

async function main() {
  const [url, intervalText, changingText, ...nodes] = process.argv.slice(2);
  const interval = Number(intervalText);
  const changingValues = Number(changingText);
  const { client, session } = await openSession(url);
  const subscription = createSubscription(session, interval, true);
  const items = nodes.map((node) => ({ nodeId: `ns=1;s=${node}`, attributeId: AttributeIds.Value }));
  const done = new Promise((resolve) => {
    const good = new Set();
    let changing = 0;
    const group = ClientMonitoredItemGroup.create(subscription, items,
      { samplingInterval: interval, queueSize: 1, discardOldest: true }, TimestampsToReturn.Both);
    group.on("changed", (item, value) => {
      if (value.statusCode !== StatusCodes.Good)
        return;
      const node = item.itemToMonitor.nodeId.value;
      good.add(node);
      if (node === nodes[nodes.length - 1])
        ++changing;
      if (good.size === nodes.length && changing >= changingValues)
        resolve();
    });
  });
  await done;
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await subscription.terminate();
  await session.close();
  await client.disconnect();
  console.log(JSON.stringify({ seconds }));
}

run(main);
