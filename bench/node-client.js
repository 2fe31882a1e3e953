"use strict";
// What the benchmarks' node-opcua reference clients share: the library of
// the test peer, a plain session (no security, no retries: a failed
// connection fails the run), their one subscription, and how a script ends.

const path = require("path");
const opcua = require(path.join(__dirname, "..", "tests", "peer", "opcua"));
const { OPCUAClient, MessageSecurityMode, SecurityPolicy, ClientSubscription } = opcua;

async function openSession(url) {
  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0 },
  });
  await client.connect(url);
  const session = await client.createSession();
  return { client, session };
}

// One subscription publishing every `interval` ms, from the start or once
// enabled.
function createSubscription(session, interval, publishingEnabled) {
  return ClientSubscription.create(session, {
    requestedPublishingInterval: interval,
    requestedLifetimeCount: 600,
    requestedMaxKeepAliveCount: 20,
    maxNotificationsPerPublish: 0,
    publishingEnabled,
    priority: 0,
  });
}

// Runs the script's main; a failure is printed and ends the process with 1.
function run(main) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}

module.exports = { opcua, openSession, createSubscription, run };
