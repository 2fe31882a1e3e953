#!/usr/bin/env node
"use strict";
// Writes the seed inputs of the fuzz target service_alarm_events from real
// events: it starts the peer, subscribes its Server object with the select
// clauses korvex sends for the fuzz target's host item (the fourteen fixed
// ones, then LimitState/CurrentState), drives the alarms (the tank alarm's
// burst, an acknowledge, a ConditionRefresh, a queue overflow) and writes
// what arrived, each EventNotificationList encoded as node-opcua sends it,
// into the target's input records:
//   <operation byte> <16-bit length, little-endian> <bytes>
// operation 0: an EventNotificationList; 1: the refresh ends; 2: a refresh starts.
//   node alarm-event-seeds.js <output folder>

const fs = require("fs");
const path = require("path");
const { spawn } = require("child_process");
const {
  OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy, TimestampsToReturn, NodeId,
  EventFilter, SimpleAttributeOperand, QualifiedName, EventNotificationList, EventFieldList, BinaryStream,
} = require("../opcua");

const fixedFields = [
  "EventId", "EventType", "SourceName", "Time", "Message", "Severity", null, "ConditionName", "BranchId", "Retain",
  "EnabledState/Id", "AckedState/Id", "ActiveState/Id", "ConfirmedState/Id", "LimitState/CurrentState",
];

function selectClauses() {
  return fixedFields.map((field) => field === null
    ? new SimpleAttributeOperand({ typeDefinitionId: NodeId.resolveNodeId("i=2782"), attributeId: AttributeIds.NodeId })
    : new SimpleAttributeOperand({
      typeDefinitionId: NodeId.resolveNodeId("i=2041"),
      browsePath: field.split("/").map((name) => new QualifiedName({ namespaceIndex: 0, name })),
      attributeId: AttributeIds.Value,
    }));
}

function record(operation, bytes) {
  const head = Buffer.alloc(3);
  head.writeUInt8(operation, 0);
  head.writeUInt16LE(bytes.length, 1);
  return Buffer.concat([head, bytes]);
}

// The events as one notification of the fuzz target's item (client handle 1).
function notification(events) {
  const list = new EventNotificationList({
    events: events.map((eventFields) => new EventFieldList({ clientHandle: 1, eventFields })),
  });
  const stream = new BinaryStream(list.binaryStoreSize());
  list.encode(stream);
  return record(0, stream.buffer);
}

function startPeer() {
  const peer = spawn(process.execPath, [path.join(__dirname, "..", "server.js"), "--port", "0"],
    { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    peer.stdout.on("data", (chunk) => {
      out += chunk.toString();
      const ready = /ready (\S+)/.exec(out);
      if (ready) resolve({ peer, url: ready[1] });
    });
    peer.on("exit", (code) => reject(new Error(`the peer ended (${code})`)));
  });
}

async function main() {
  const folder = process.argv[2];
  if (!folder) {
    process.stderr.write("usage: alarm-event-seeds.js <output folder>\n");
    process.exit(2);
  }
  fs.mkdirSync(folder, { recursive: true });
  const { peer, url } = await startPeer();
  const client = OPCUAClient.create({
    endpointMustExist: false, securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None,
  });
  await client.connect(url);
  const session = await client.createSession();
  const subscription = await session.createSubscription2({
    requestedPublishingInterval: 50, requestedLifetimeCount: 1000, requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
  const item = await subscription.monitor(
    { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
    { samplingInterval: 0, queueSize: 1000, discardOldest: false,
      filter: new EventFilter({ selectClauses: selectClauses() }) },
    TimestampsToReturn.Both,
  );
  const received = [];
  const waiters = [];
  item.on("changed", (fields) => {
    received.push(fields);
    for (const w of waiters.splice(0)) w();
  });
  // Waits until an event that `test` accepts arrived after `from`.
  const arrival = (from, test) => new Promise((resolve) => {
    const check = () => {
      const at = received.findIndex((fields, i) => i >= from && test(fields));
      if (at >= 0) resolve(at + 1);
      else waiters.push(check);
    };
    check();
  });
  const typeIs = (id) => (fields) => fields[1].value && fields[1].value.toString() === id;
  const fromTank = (fields) => /TankInput$/.test(String(fields[2].value));

  // The tank alarm comes and goes, twice.
  await session.call({ objectId: "ns=1;s=Methods", methodId: "ns=1;s=Methods.AlarmBurst",
    inputArguments: [{ dataType: DataType.UInt32, value: 5 }] });
  let seen = 0;
  for (let i = 0; i < 5; ++i) seen = await arrival(seen, fromTank);
  const burst = received.slice(0, seen);
  // It stays active: acknowledged with its last EventId.
  const active = burst[burst.length - 1];
  await session.call({ objectId: active[6].value, methodId: "i=9111", inputArguments: [
    { dataType: DataType.ByteString, value: active[0].value },
    { dataType: DataType.LocalizedText, value: { text: "seed" } }] });
  const acked = await arrival(seen, fromTank);
  // The refresh: its start, the conditions again, its end.
  const beforeRefresh = acked;
  await session.call({ objectId: "i=2782", methodId: "i=3875",
    inputArguments: [{ dataType: DataType.UInt32, value: subscription.subscriptionId }] });
  const ended = await arrival(beforeRefresh, typeIs("ns=0;i=2788"));
  const refresh = received.slice(beforeRefresh, ended);
  // The server's news of lost events, and a tick of the Events notifier.
  peer.stdin.write("overflow 1\n");
  const overflow = await arrival(ended, typeIs("ns=0;i=3035"));
  const tick = await arrival(overflow, (fields) => /tick/.test(String(fields[4].value && fields[4].value.text)));

  const seeds = {
    "refresh-image-then-changes": Buffer.concat([notification(refresh), record(1, Buffer.alloc(0)),
      ...burst.map((e) => notification([e])), notification([received[acked - 1]])]),
    "burst-collected-then-ended": Buffer.concat([notification(burst), record(1, Buffer.alloc(0))]),
    "live-after-refresh": Buffer.concat([record(1, Buffer.alloc(0)), notification(burst.slice(0, 3)),
      record(2, Buffer.alloc(0)), notification(refresh), record(1, Buffer.alloc(0))]),
    "overflow-and-tick": Buffer.concat([record(1, Buffer.alloc(0)),
      notification([received[overflow - 1], received[tick - 1]])]),
  };
  for (const [name, bytes] of Object.entries(seeds)) fs.writeFileSync(path.join(folder, name), bytes);
  process.stdout.write(`alarm-event-seeds: ${Object.keys(seeds).length} seeds of ${received.length} events\n`);
  await subscription.terminate();
  await session.close();
  await client.disconnect();
  peer.stdin.end();
  process.exit(0);
}

main().catch((err) => {
  process.stderr.write(`alarm-event-seeds.js: ${err.message}\n`);
  process.exit(1);
});
