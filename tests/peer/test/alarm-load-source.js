#!/usr/bin/env node
"use strict";
// The alarm source of the benchmarks (pexol-alarm-load-server) as
// node-opcua's client sees it: a burst's changes arrive numbered, in order,
// each with its own EventId and the fields the filter asked for (Null for
// one the conditions do not have); an item's queue that overflows keeps
// its newest events behind an EventQueueOverflowEvent; ConditionRefresh
// sends the retained conditions' states between its start and end events;
// Acknowledge takes a condition's last EventId only.
//   node alarm-load-source.js <path of pexol-alarm-load-server>
// Exits 0 when all holds, 1 with the first difference otherwise.

const assert = require("assert");
const { spawn } = require("child_process");
const readline = require("readline");
const {
  OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy, StatusCodes, constructEventFilter,
  TimestampsToReturn,
} = require("../opcua");

const kConditions = 3;
const kFields = ["EventId", "EventType", "SourceName", "SourceNode", "Time", "ReceiveTime", "Message", "Severity",
  "ConditionId", "ConditionName", "Retain", "ActiveState.Id", "AckedState.Id", "EnabledState.Id", "BranchId",
  "NoSuchField"];
const kPatience = 60000;

// The source's lines, one promise per awaited line.
function startSource(program) {
  const child = spawn(program, [String(kConditions)], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => {
    const at = waiting.findIndex((w) => w.pattern.test(line));
    if (at >= 0) waiting.splice(at, 1)[0].resolve(line);
  });
  const next = (pattern) => new Promise((resolve) => waiting.push({ pattern, resolve }));
  return { child, next, send: (command) => child.stdin.write(`${command}\n`) };
}

// Events of an item as named records, and a wait for the next n of them.
function collect(item) {
  const events = [];
  let wanted = null;
  item.on("changed", (fields) => {
    const event = {};
    kFields.forEach((name, i) => { event[name] = fields[i]; });
    events.push(event);
    if (wanted && events.length >= wanted.count) wanted.resolve();
  });
  return {
    events,
    async take(count) {
      if (events.length < count) {
        await Promise.race([
          new Promise((resolve) => { wanted = { count, resolve }; }),
          new Promise((resolve, reject) => setTimeout(
            () => reject(new Error(`${events.length} of ${count} events came`)), kPatience).unref()),
        ]);
      }
      return events.splice(0, count);
    },
  };
}

function text(variant) { return variant.value && variant.value.text; }
function hex(variant) { return variant.value ? variant.value.toString("hex") : ""; }

async function main() {
  const source = startSource(process.argv[2]);
  const url = (await source.next(/^url /)).slice(4);
  const client = OPCUAClient.create({
    endpointMustExist: false, securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0 },
  });
  await client.connect(url);
  const session = await client.createSession();
  try {
    const subscription = await session.createSubscription2({
      requestedPublishingInterval: 20, requestedLifetimeCount: 600, requestedMaxKeepAliveCount: 20,
      maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 0,
    });
    const monitor = (queueSize, discardOldest) => subscription.monitor(
      { nodeId: "ns=1;s=Alarms", attributeId: AttributeIds.EventNotifier },
      { samplingInterval: 0, queueSize, discardOldest, filter: constructEventFilter(kFields) },
      TimestampsToReturn.Both);
    const all = collect(await monitor(1000, false));
    const small = collect(await monitor(5, true));

    // A burst: change g toggles condition (g - 1) % 3, and says its number.
    source.send("burst 7");
    assert.match(await source.next(/^raised /), /^raised 1 7 \d+$/);
    const burst = await all.take(7);
    const lastIds = new Map();
    burst.forEach((event, i) => {
      const change = i + 1;
      const condition = i % kConditions;
      const came = Math.floor(i / kConditions) % 2 === 0;
      const where = `change ${change}`;
      assert.strictEqual(text(event.Message), `change ${change}`, where);
      assert.strictEqual(event.EventType.value.toString(), "ns=0;i=2915", where);
      assert.strictEqual(event.ConditionId.value.toString(), `ns=1;s=Alarms.Load.${condition}`, where);
      assert.strictEqual(event.SourceNode.value.toString(), `ns=1;s=Alarms.Load.${condition}.Input`, where);
      assert.strictEqual(event.SourceName.value, `Load.${condition}`, where);
      assert.strictEqual(event.ConditionName.value, `Load.${condition}`, where);
      assert.strictEqual(event["ActiveState.Id"].value, came, where);
      assert.strictEqual(event["AckedState.Id"].value, false, where);
      assert.strictEqual(event["EnabledState.Id"].value, true, where);
      assert.strictEqual(event.Retain.value, true, where);
      assert.strictEqual(event.Severity.value, 500, where);
      assert.strictEqual(event.Severity.dataType, DataType.UInt16, where);
      assert.ok(event.Time.value instanceof Date && event.ReceiveTime.value instanceof Date, where);
      assert.strictEqual(event.BranchId.dataType, DataType.Null, where);
      assert.strictEqual(event.NoSuchField.dataType, DataType.Null, where);
      assert.strictEqual(event.EventId.value.length, 16, where);
      lastIds.set(condition, event.EventId);
    });
    assert.strictEqual(new Set(burst.map((e) => hex(e.EventId))).size, 7, "every change has its own EventId");

    // The small queue kept its newest four behind the overflow event.
    const kept = await small.take(5);
    assert.strictEqual(kept[0].EventType.value.toString(), "ns=0;i=3035");
    assert.deepStrictEqual(kept.slice(1).map((e) => text(e.Message)), ["change 4", "change 5", "change 6", "change 7"]);

    // A refresh: start, the three retained conditions' states with their
    // last EventIds, end; on each item of the subscription.
    const refresh = await session.call({
      objectId: "ns=0;i=2782", methodId: "ns=0;i=3875",
      inputArguments: [{ dataType: DataType.UInt32, value: subscription.subscriptionId }],
    });
    assert.strictEqual(refresh.statusCode, StatusCodes.Good);
    const image = await all.take(kConditions + 2);
    assert.strictEqual(image[0].EventType.value.toString(), "ns=0;i=2787");
    assert.strictEqual(image[kConditions + 1].EventType.value.toString(), "ns=0;i=2788");
    image.slice(1, kConditions + 1).forEach((event, c) => {
      assert.strictEqual(event.ConditionId.value.toString(), `ns=1;s=Alarms.Load.${c}`);
      assert.strictEqual(hex(event.EventId), hex(lastIds.get(c)), `the state of condition ${c}`);
    });
    await small.take(kConditions + 2);

    // Acknowledge: the last EventId of a condition only, once.
    const acknowledge = (condition, eventId) => session.call({
      objectId: `ns=1;s=Alarms.Load.${condition}`, methodId: "ns=0;i=9111",
      inputArguments: [{ dataType: DataType.ByteString, value: eventId.value },
        { dataType: DataType.LocalizedText, value: { text: "seen" } }],
    });
    const older = burst[1].EventId;  // condition 1's change 2, before its change 5
    const cases = [
      { condition: 1, eventId: older, status: StatusCodes.BadEventIdUnknown },
      { condition: 2, eventId: lastIds.get(0), status: StatusCodes.BadEventIdUnknown },
      { condition: 0, eventId: lastIds.get(0), status: StatusCodes.Good },
      { condition: 0, eventId: lastIds.get(0), status: StatusCodes.BadConditionBranchAlreadyAcked },
    ];
    for (const c of cases) {
      const result = await acknowledge(c.condition, c.eventId);
      assert.strictEqual(result.statusCode.name, c.status.name, `acknowledge of ${c.condition} with ${hex(c.eventId)}`);
    }
    const [acked] = await all.take(1);
    assert.strictEqual(acked.ConditionId.value.toString(), "ns=1;s=Alarms.Load.0");
    assert.strictEqual(acked["AckedState.Id"].value, true);
    assert.strictEqual(acked["ActiveState.Id"].value, true);
    assert.notStrictEqual(hex(acked.EventId), hex(lastIds.get(0)), "the acknowledgement is an event of its own");
    await subscription.terminate();
  } finally {
    await session.close();
    await client.disconnect();
    source.child.kill("SIGTERM");
  }
}

main().then(() => process.exit(0), (err) => {
  process.stderr.write(`alarm-load-source.js: ${err.stack || err.message}\n`);
  process.exit(1);
});
