#!/usr/bin/env node
"use strict";
// A second operator station: with node-opcua's own client subscribed to the
// Alarms notifier, drives the tank alarm in and out again before anyone
// acknowledged it, so that the peer keeps the unacknowledged activation as a
// branch of the condition, and acknowledges that branch by its EventId.
//   node acknowledge-branch.js <endpointUrl> [--timeout S]
// Prints "branch: <BranchId>", "eventId: <hex>" and "status: <name>" and
// exits 0 when the acknowledgement was Good and its event arrived, 1
// otherwise.

const {
  OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy, constructEventFilter, TimestampsToReturn,
} = require("../opcua");

const TANK = "ns=1;s=Alarms.Tank";
const TANK_INPUT = "ns=1;s=Alarms.TankInput";
// AcknowledgeableConditionType's Acknowledge.
const ACKNOWLEDGE = "ns=0;i=9111";

async function main() {
  const args = process.argv.slice(2);
  const timeoutIndex = args.indexOf("--timeout");
  const timeoutS = timeoutIndex >= 0 ? Number(args.splice(timeoutIndex, 2)[1]) : 30;
  const [url] = args;
  if (!url || !(timeoutS > 0)) {
    process.stderr.write("usage: acknowledge-branch.js <endpointUrl> [--timeout S]\n");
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
    { samplingInterval: 0, queueSize: 100, discardOldest: false,
      filter: constructEventFilter(["SourceName", "EventId", "BranchId", "AckedState.Id"]) },
    TimestampsToReturn.Both,
  );
  // The tank's events in arrival order; a waiter takes the first that fits.
  const events = [];
  let wake = () => {};
  item.on("changed", (fields) => {
    if (!/TankInput$/.test(String(fields[0].value))) return;
    events.push({ eventId: fields[1].value, branch: fields[2].value, acked: fields[3].value });
    wake();
  });
  const deadline = Date.now() + timeoutS * 1000;
  const waitFor = (fits) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the tank's event never came")), deadline - Date.now());
    const look = () => {
      const found = events.find(fits);
      if (!found) return;
      clearTimeout(timer);
      wake = () => {};
      resolve(found);
    };
    wake = look;
    look();
  });
  const isBranch = (e) => e.branch && !e.branch.isEmpty();
  const drive = async (value) => {
    const status = await session.write({
      nodeId: TANK_INPUT, attributeId: AttributeIds.Value,
      value: { value: { dataType: DataType.Double, value } },
    });
    if (status.value !== 0) throw new Error(`writing ${value} failed: ${status.name}`);
  };

  await drive(70);
  await drive(0);
  const branch = await waitFor((e) => isBranch(e) && !e.acked);
  process.stdout.write(`branch: ${branch.branch.toString()}\n`);
  process.stdout.write(`eventId: ${branch.eventId.toString("hex")}\n`);
  const result = await session.call({
    objectId: TANK,
    methodId: ACKNOWLEDGE,
    inputArguments: [
      { dataType: DataType.ByteString, value: branch.eventId },
      { dataType: DataType.LocalizedText, value: { text: "acknowledged at a second station" } },
    ],
  });
  process.stdout.write(`status: ${result.statusCode.name}\n`);
  if (result.statusCode.value === 0)
    await waitFor((e) => isBranch(e) && e.acked && e.branch.toString() === branch.branch.toString());
  await subscription.terminate();
  await session.close();
  await client.disconnect();
  process.exit(result.statusCode.value === 0 ? 0 : 1);
}

main().catch((err) => {
  process.stderr.write(`acknowledge-branch.js: ${err.message}\n`);
  process.exit(1);
});
