#!/usr/bin/env node
"use strict";
// Starts the test peer and checks, with node-opcua's own client, the ways it
// ends and starves subscriptions for the tests of a client's subscription
// watch: "refuse-subscriptions N" refuses CreateSubscription, "refuse-items N"
// every item of CreateMonitoredItems, each one made
// is told, "end-when-made N" ends the next ones as they are made, "end-silently
// MS" deletes the subscriptions of that publishing interval without a word
// while the others go on, and "lose-all N" loses every Publish answer for N
// seconds while the server keeps what it sent for Republish.
// Exits 0 when all holds, 1 with the failed check otherwise; the peer is
// always stopped.

const { spawn } = require("child_process");
const path = require("path");
const assert = require("assert/strict");

const { OPCUAClient, AttributeIds, StatusCodes, TimestampsToReturn } = require("../opcua");

const SERVER = path.join(__dirname, "..", "server.js");
const PATIENCE_MS = 60000;

let peer = null;
let peerOutput = "";
const lineWaiters = [];

function startPeer() {
  return new Promise((resolve, reject) => {
    peer = spawn(process.execPath, [SERVER, "--port", "0"], { stdio: ["pipe", "pipe", "pipe"] });
    const timer = setTimeout(() => reject(new Error("the peer did not print its ready line in 60 s")), PATIENCE_MS);
    peer.stdout.setEncoding("utf8").on("data", (chunk) => {
      peerOutput += chunk;
      for (const waiter of lineWaiters.splice(0)) waiter();
      const ready = /^ready (\S+)$/m.exec(peerOutput);
      if (ready) {
        clearTimeout(timer);
        resolve(ready[1]);
      }
    });
    peer.stderr.setEncoding("utf8").on("data", (chunk) => { peerOutput += chunk; });
    peer.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the peer ended (code ${code}, signal ${signal})`));
    });
    peer.on("error", reject);
  });
}

// Resolves with the match of `pattern` in what the peer printed from
// `from` on, once it printed it.
function peerSays(pattern, from = 0) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the peer never said ${pattern}:\n${peerOutput}`)), PATIENCE_MS);
    const look = () => {
      const match = pattern.exec(peerOutput.slice(from));
      if (!match) return void lineWaiters.push(look);
      clearTimeout(timer);
      resolve(match);
    };
    look();
  });
}

function tell(line) {
  const from = peerOutput.length;
  peer.stdin.write(`${line}\n`);
  return from;
}

// Resolves once `condition` holds after one of the subscription's answers.
function answered(subscription, condition) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the subscription's answers stopped")), PATIENCE_MS);
    const look = () => {
      if (!condition()) return;
      clearTimeout(timer);
      subscription.removeListener("raw_notification", look);
      resolve();
    };
    subscription.on("raw_notification", look);
  });
}

async function subscriptionCount(session) {
  const value = await session.read({ nodeId: "ns=1;s=Peer.SubscriptionCount", attributeId: AttributeIds.Value });
  return value.value.value;
}

async function subscribe(session, interval) {
  const subscription = await session.createSubscription2({
    requestedPublishingInterval: interval, requestedMaxKeepAliveCount: 10, requestedLifetimeCount: 600,
    publishingEnabled: true,
  });
  await subscription.monitor(
    { nodeId: "ns=1;s=Dynamic.Double", attributeId: AttributeIds.Value },
    { samplingInterval: interval, queueSize: 10 },
    TimestampsToReturn.Both,
  );
  const seen = { messages: [], statuses: [] };
  subscription.on("raw_notification", (message) => seen.messages.push(message));
  subscription.on("status_changed", (status) => seen.statuses.push(status.toString()));
  return { subscription, seen };
}

function republish(session, subscriptionId, sequenceNumber) {
  return new Promise((resolve) => {
    session.republish({ subscriptionId, retransmitSequenceNumber: sequenceNumber }, (err, response) => {
      const text = err ? String(err.message) : "";
      resolve(err ? (/Bad[A-Za-z]+/.exec(text) || [text])[0] : response.responseHeader.serviceResult.name);
    });
  });
}

async function main() {
  const url = await startPeer();
  const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 } });
  await client.connect(url);
  const session = await client.createSession();
  try {
    // A refused CreateSubscription, then one granted.
    await peerSays(/^refusing the next 1 CreateSubscription calls$/m, tell("refuse-subscriptions 1"));
    await assert.rejects(
      session.createSubscription2({ requestedPublishingInterval: 100, publishingEnabled: true }),
      /BadTooManySubscriptions/,
    );
    const made = peerOutput.length;
    const fast = await subscribe(session, 100);
    const slow = await subscribe(session, 1000);
    await peerSays(new RegExp(`^made subscription ${fast.subscription.subscriptionId}: publishing interval 100 ms$`, "m"), made);
    await peerSays(new RegExp(`^made subscription ${slow.subscription.subscriptionId}: publishing interval 1000 ms$`, "m"), made);
    assert.equal(await subscriptionCount(session), 2);

    // The 1 s subscription ends without a word; the 100 ms one goes on.
    await peerSays(/^ended silently 1 subscriptions$/m, tell("end-silently 1000"));
    assert.equal(await subscriptionCount(session), 1);
    const messagesBefore = fast.seen.messages.length;
    await answered(fast.subscription, () => fast.seen.messages.length >= messagesBefore + 3);
    assert.equal(await republish(session, slow.subscription.subscriptionId, 1), "BadSubscriptionIdInvalid");
    assert.deepEqual(slow.seen.statuses, [], "the silent end sent a StatusChangeNotification");

    // A subscription ended as soon as it was made: its items come too late.
    await peerSays(/^ending the next 1 subscriptions as they are made$/m, tell("end-when-made 1"));
    const madeBrief = peerOutput.length;
    const brief = await session.createSubscription({ requestedPublishingInterval: 500, publishingEnabled: true });
    await peerSays(new RegExp(`^ended subscription ${brief.subscriptionId} as it was made$`, "m"), madeBrief);
    const items = await session.createMonitoredItems({
      subscriptionId: brief.subscriptionId,
      itemsToCreate: [{ itemToMonitor: { nodeId: "ns=1;s=Dynamic.Double", attributeId: AttributeIds.Value },
        monitoringMode: 2, requestedParameters: { samplingInterval: 500, queueSize: 1 } }],
    }).then(() => "Good", (err) => (/Bad[A-Za-z]+/.exec(String(err.message)) || [String(err.message)])[0]);
    assert.equal(items, "BadSubscriptionIdInvalid");
    assert.equal(await subscriptionCount(session), 1);

    // Every item of a CreateMonitoredItems call refused, the call answered;
    // the next call's items made.
    await peerSays(/^refusing every item of the next 1 CreateMonitoredItems calls$/m, tell("refuse-items 1"));
    const createItem = () =>
      session.createMonitoredItems({
        subscriptionId: fast.subscription.subscriptionId,
        itemsToCreate: [{ itemToMonitor: { nodeId: "ns=1;s=Dynamic.Double", attributeId: AttributeIds.Value },
          monitoringMode: 2, requestedParameters: { samplingInterval: 100, queueSize: 1 } }],
      }).then((response) => response.results[0].statusCode.name);
    assert.equal(await createItem(), "BadTooManyMonitoredItems");
    assert.equal(await createItem(), "Good");

    // Every Publish answer lost for 3 s: nothing published in its first
    // second (the window began before the peer said so, and ends 3 s after
    // that) comes, the subscription lives, and the message after the last
    // one the client got waits for Republish.
    const lossFrom = tell("lose-all 3");
    await peerSays(/^losing every Publish answer for 3 s$/m, lossFrom);
    const lossStarted = new Date();
    const lost = await peerSays(/^lost (\d+) Publish answers in 3 s$/m, lossFrom);
    const lastSeen = fast.seen.messages[fast.seen.messages.length - 1].sequenceNumber;
    assert.equal(await republish(session, fast.subscription.subscriptionId, lastSeen + 1), "Good");
    assert.ok(Number(lost[1]) > 0, "no answer was lost");
    const during = fast.seen.messages.filter(
      (m) => m.publishTime >= lossStarted && m.publishTime - lossStarted < 1000,
    );
    assert.deepEqual(during.map((m) => m.sequenceNumber), [], "answers came while every answer was lost");
    assert.equal(await subscriptionCount(session), 1);
    process.stdout.write(`subscription-ends: refused, ended silently, lost ${lost[1]} answers and kept them\n`);
  } finally {
    await session.close().catch(() => {});
    await client.disconnect().catch(() => {});
  }
}

main()
  .then(() => {
    peer.stdin.end();
    process.exit(0);
  })
  .catch((err) => {
    process.stderr.write(`subscription-ends: ${err && err.stack ? err.stack : err}\n--- peer ---\n${peerOutput}\n`);
    if (peer) peer.kill();
    process.exit(1);
  });
