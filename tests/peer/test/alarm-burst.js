#!/usr/bin/env node
"use strict";
// Calls Methods.AlarmBurst(n) (with --rate, Methods.AlarmPaced(n, R)) on a
// running peer and counts, with node-opcua's own client subscribed to the
// Alarms notifier, the events of the tank alarm that the burst makes: the
// rate the peer itself delivers, the ceiling of any road behind it.
// Counted are the condition's own events, one per change of its state, as
// an alarm list shows them; an alarm that goes while unacknowledged also
// sends a branch event that keeps its unacknowledged activation, which is
// no change of its own and is only named beside the count.
//   node alarm-burst.js <endpointUrl> <n> [--rate R] [--timeout S]
// Prints "alarm-burst: N of n events in S s: R events/s (B branch events)"
// and exits 0 when every change arrived as an event (at least n), 1
// otherwise.

const {
  OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy, constructEventFilter, TimestampsToReturn,
} = require("../opcua");

async function main() {
  const args = process.argv.slice(2);
  const timeoutIndex = args.indexOf("--timeout");
  const timeoutS = timeoutIndex >= 0 ? Number(args.splice(timeoutIndex, 2)[1]) : 120;
  const rateIndex = args.indexOf("--rate");
  const rate = rateIndex >= 0 ? Number(args.splice(rateIndex, 2)[1]) : 0;
  const [url, text] = args;
  const n = Number(text);
  if (!url || !Number.isInteger(n) || n < 1 || !(timeoutS > 0) || !Number.isInteger(rate) || rate < 0) {
    process.stderr.write("usage: alarm-burst.js <endpointUrl> <n> [--rate R] [--timeout S]\n");
    process.exit(2);
  }
  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 2, initialDelay: 100, maxDelay: 500 },
  });
  await client.connect(url);
  const session = await client.createSession();
  const subscription = await session.createSubscription2({
    requestedPublishingInterval: 50, requestedLifetimeCount: 1000, requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
  const item = await subscription.monitor(
    { nodeId: "ns=1;s=Alarms", attributeId: AttributeIds.EventNotifier },
    // A queue that holds a whole burst: a lost event is the road's, not ours.
    { samplingInterval: 0, queueSize: n + 100, discardOldest: false,
      filter: constructEventFilter(["SourceName", "ActiveState.Id", "BranchId"]) },
    TimestampsToReturn.Both,
  );
  let first = 0;
  let last = 0;
  let count = 0;
  let branches = 0;
  const done = new Promise((resolve) => {
    const timer = setTimeout(resolve, timeoutS * 1000);
    item.on("changed", (fields) => {
      if (!/TankInput$/.test(String(fields[0].value))) return;
      const branch = fields[2].value;
      if (branch && !branch.isEmpty()) {
        ++branches;
        return;
      }
      last = Date.now();
      if (count++ === 0) first = last;
      if (count >= n) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  const inputArguments = [{ dataType: DataType.UInt32, value: n }];
  if (rate > 0) inputArguments.push({ dataType: DataType.UInt32, value: rate });
  const result = await session.call({
    objectId: "ns=1;s=Methods", methodId: `ns=1;s=Methods.${rate > 0 ? "AlarmPaced" : "AlarmBurst"}`,
    inputArguments,
  });
  if (result.statusCode.name !== "Good") throw new Error(`AlarmBurst: ${result.statusCode.name}`);
  await done;
  const seconds = Math.max(last - first, 1) / 1000;
  process.stdout.write(`alarm-burst: ${count} of ${n} events in ${seconds.toFixed(3)} s: ` +
    `${Math.round(count / seconds)} events/s (${branches} branch events)\n`);
  await subscription.terminate();
  await session.close();
  await client.disconnect();
  process.exit(count >= n ? 0 : 1);
}

main().catch((err) => {
  process.stderr.write(`alarm-burst.js: ${err.message}\n`);
  process.exit(1);
});
