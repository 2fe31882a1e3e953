#!/usr/bin/env node
"use strict";
// node-opcua's own client on the alarm source's notifier (ns=1;s=Alarms of
// pexol-alarm-load-server): the reference the alarm road bench holds
// korvex's road to. Subscribes, prints "subscribed" once its item is
// there, then checks every change as it arrives, as the bench checks the
// host's alarm list: the source numbers its changes ("change g" in the
// Message) and toggles condition (g - 1) % N with change g, so a change
// lost, doubled, out of order or out of turn (a condition that came or
// went twice in a row) is seen, as is a queue overflow the source reports.
//   node node-alarm-client.js <endpointUrl> <first> <last> [--interval MS] [--timeout S]
// Ends when change <last> has arrived or S seconds (default 60) passed
// without an event, printing one JSON line: the count, the steady-clock
// (CLOCK_MONOTONIC, ns) arrival of the first and last change, and the
// faults; exits 0 when every change from <first> to <last> arrived once
// and in order, 1 otherwise.

const { opcua, openSession, createSubscription, run } = require("../node-client");

const { AttributeIds, constructEventFilter, TimestampsToReturn } = opcua;

// The fields korvex's alarm items select, in its order: the reference
// takes the same bytes off the wire and decodes the same events.
const kFields = ["EventId", "EventType", "SourceName", "Time", "Message", "Severity", "ConditionId",
  "ConditionName", "BranchId", "Retain", "EnabledState.Id", "AckedState.Id", "ActiveState.Id",
  "ConfirmedState.Id"];
const kType = kFields.indexOf("EventType");
const kCondition = kFields.indexOf("ConditionId");
const kMessage = kFields.indexOf("Message");
const kActive = kFields.indexOf("ActiveState.Id");

function option(args, name, fallback) {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args.splice(at, 2)[1]) : fallback;
}

run(async () => {
  const args = process.argv.slice(2);
  const interval = option(args, "--interval", 50);
  const timeoutS = option(args, "--timeout", 60);
  const [url, firstText, lastText] = args;
  const first = Number(firstText);
  const last = Number(lastText);
  if (!url || !(first >= 1) || !(last >= first) || !(interval >= 0) || !(timeoutS > 0)) {
    process.stderr.write("usage: node-alarm-client.js <endpointUrl> <first> <last> [--interval MS] [--timeout S]\n");
    process.exit(2);
  }
  const { client, session } = await openSession(url);
  const subscription = createSubscription(session, interval, true);
  await new Promise((resolve, reject) => {
    subscription.once("started", resolve);
    subscription.once("internal_error", reject);
  });
  const item = await subscription.monitor(
    { nodeId: "ns=1;s=Alarms", attributeId: AttributeIds.EventNotifier },
    // A queue that holds the whole run: a lost event is the road's, not ours.
    { samplingInterval: 0, queueSize: last - first + 1000, discardOldest: false,
      filter: constructEventFilter(kFields) },
    TimestampsToReturn.Both,
  );
  const faults = { lost: 0, doubled: 0, out_of_order: 0, out_of_turn: 0, unnumbered: 0, overflow: 0 };
  const seen = new Set();
  const active = new Map();
  let highest = 0;
  let count = 0;
  let firstNs = 0n;
  let lastNs = 0n;
  const done = new Promise((resolve) => {
    let timer = setTimeout(resolve, timeoutS * 1000);
    item.on("changed", (fields) => {
      const type = String(fields[kType].value);
      if (type === "ns=0;i=3035") {
        ++faults.overflow;
        return;
      }
      const match = /^change (\d+)$/.exec(fields[kMessage].value && fields[kMessage].value.text);
      if (!match) {
        ++faults.unnumbered;
        return;
      }
      const now = process.hrtime.bigint();
      const number = Number(match[1]);
      if (number < first || number > last) return;
      if (count++ === 0) firstNs = now;
      lastNs = now;
      if (seen.has(number)) {
        ++faults.doubled;
      } else {
        if (number < highest) ++faults.out_of_order;
        seen.add(number);
      }
      highest = Math.max(highest, number);
      const condition = String(fields[kCondition].value);
      const came = fields[kActive].value === true;
      if (active.has(condition) && active.get(condition) === came) ++faults.out_of_turn;
      active.set(condition, came);
      clearTimeout(timer);
      if (seen.size === last - first + 1) resolve();
      else timer = setTimeout(resolve, timeoutS * 1000);
    });
  });
  process.stdout.write("subscribed\n");
  await done;
  faults.lost = last - first + 1 - seen.size;
  process.stdout.write(`${JSON.stringify({ count, first_ns: Number(firstNs), last_ns: Number(lastNs), ...faults })}\n`);
  await subscription.terminate();
  await session.close();
  await client.disconnect();
  process.exit(Object.values(faults).some((n) => n > 0) ? 1 : 0);
});
