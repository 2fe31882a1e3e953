#!/usr/bin/env node
"use strict";
// Starts the test peer and checks, with node-opcua's own client, that it
// serves what the C++ tests rely on: every kind of variable, writes, the
// changing value, the method, a browse that needs continuation points, the
// alarm and the events, the tank alarm of its own event type and those types,
// the alarm burst,
// user-name login and an encrypted session.
// Exits 0 when all holds, 1 with the failed checks otherwise; the peer is
// always stopped.

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const assert = require("assert/strict");

const {
  OPCUAClient, OPCUACertificateManager, AttributeIds, DataType, VariantArrayType, StatusCodes,
  MessageSecurityMode, SecurityPolicy, UserTokenType, BrowseDirection, NodeClassMask,
  constructEventFilter, TimestampsToReturn, coerceNodeId, NodeIdType,
} = require("../opcua");

const SERVER = path.join(__dirname, "..", "server.js");
const USER = "peer-user";
const PASSWORD = "pässwörd 1";
const NON_ASCII_TEXT = "Grüße 😀 ünïcødé";

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "pexol-peer-test-"));
let peer = null;
let peerOutput = "";

function startPeer() {
  return new Promise((resolve, reject) => {
    peer = spawn(process.execPath, [SERVER, "--port", "0", "--user", USER, "--password", PASSWORD],
      { stdio: ["pipe", "pipe", "pipe"] });
    let pending = "";
    const timer = setTimeout(() => reject(new Error("the peer did not print its ready line in 60 s")), 60000);
    const onData = (chunk) => {
      peerOutput += chunk;
      pending += chunk;
      let eol;
      while ((eol = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, eol).replace(/\r$/, "");
        pending = pending.slice(eol + 1);
        if (line.startsWith("ready ")) {
          clearTimeout(timer);
          resolve(line.slice("ready ".length));
        }
      }
    };
    peer.stdout.setEncoding("utf8").on("data", onData);
    peer.stderr.setEncoding("utf8").on("data", (chunk) => { peerOutput += chunk; });
    peer.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the peer ended (code ${code}, signal ${signal})`));
    });
    peer.on("error", reject);
  });
}

function stopPeer() {
  if (!peer || peer.exitCode !== null || peer.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const kill = setTimeout(() => peer.kill("SIGKILL"), 5000);
    peer.once("exit", () => { clearTimeout(kill); resolve(); });
    peer.stdin.end();
    peer.kill("SIGTERM");
  });
}

// A last resort when the script dies some other way: the peer cleans up
// after itself on SIGTERM (and on its standard input closing).
process.on("exit", () => {
  if (peer && peer.exitCode === null && peer.signalCode === null) peer.kill("SIGTERM");
  fs.rmSync(workDir, { recursive: true, force: true });
});

function makeClient(securityMode, securityPolicy) {
  return OPCUAClient.create({
    applicationName: "PexolPeerCheck",
    applicationUri: "urn:PexolPeerCheck",
    securityMode,
    securityPolicy,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0, initialDelay: 100 },
    clientCertificateManager: new OPCUACertificateManager({
      rootFolder: path.join(workDir, "client-pki"),
      automaticallyAcceptUnknownCertificate: true,
      disableFileWatchers: true,
    }),
  });
}

async function withSession(url, { securityMode = MessageSecurityMode.None, securityPolicy = SecurityPolicy.None, identity } = {}, body) {
  const client = makeClient(securityMode, securityPolicy);
  await client.connect(url);
  try {
    const session = await client.createSession(identity);
    try {
      return await body(session, client);
    } finally {
      await session.close();
    }
  } finally {
    await client.disconnect();
  }
}

// ---------------------------------------------------------------------------
// What each variable holds, written out here rather than taken from the
// server, so a wrong value on either side shows.

const int64 = (high, low) => [high, low];
const EXPECTED_SCALARS = {
  Boolean: true,
  SByte: -100,
  Byte: 200,
  Int16: -30000,
  UInt16: 60000,
  Int32: -2000000000,
  UInt32: 4000000000,
  Int64: int64(0xfedcba98, 0x76543210),
  UInt64: int64(0xfedcba98, 0x76543210),
  Float: 3.25,
  Double: 3.14159265358979,
  String: "Hello, peer",
  DateTime: "2024-01-02T03:04:05.678Z",
  Guid: "72962B91-FA75-4AE6-8D28-B404DC7DAF63",
  ByteString: "000102feff",
  XmlElement: "<a>b</a>",
  NodeId: "ns=1;s=Scalar.Double",
  ExpandedNodeId: "svr=1;nsu=urn:pexol:other;i=42",
  StatusCode: "BadOutOfRange",
  QualifiedName: "1:Peer",
  LocalizedText: "de-DE|Grüße",
  ExtensionObject: "Range -10..10",
  DataValue: "Good Int32 7",
  Variant: "Int32 99",
};
const EXPECTED_ARRAYS = {
  Boolean: [true, false, true],
  SByte: [-128, 0, 127],
  Byte: [0, 128, 255],
  Int16: [-32768, 0, 32767],
  UInt16: [0, 1, 65535],
  Int32: [-2147483648, 0, 2147483647],
  UInt32: [0, 1, 4294967295],
  Int64: [int64(0xffffffff, 0xffffffff), int64(0, 0), int64(0x7fffffff, 0xffffffff)],
  UInt64: [int64(0, 0), int64(0, 1), int64(0xffffffff, 0xffffffff)],
  Float: [-1.5, 0, 1.5],
  Double: [-2.5, 0, 2.5],
  String: ["one", "two", NON_ASCII_TEXT],
  DateTime: ["2000-01-01T00:00:00.000Z", "2024-06-30T12:00:00.000Z"],
  Guid: ["72962B91-FA75-4AE6-8D28-B404DC7DAF63", "00000000-0000-0000-0000-000000000001"],
  ByteString: ["010203", ""],
  XmlElement: ["<a/>", "<b>c</b>"],
  NodeId: ["ns=0;i=85", "ns=1;s=Scalar.Int32"],
  ExpandedNodeId: ["ns=0;i=85", "nsu=urn:pexol:other;s=Far"],
  StatusCode: ["Good", "BadNodeIdUnknown"],
  QualifiedName: ["A", "1:B"],
  LocalizedText: ["en|Hello", "de|Grüße"],
  ExtensionObject: ["Range 0..1", "Range -5..5"],
  DataValue: ["Good Double 1.5", "BadWaitingForInitialData"],
  Variant: ["Int32 1", "String two"],
};

// One comparable form per built-in type.
function plain(typeName, value) {
  switch (typeName) {
    case "Int64":
    case "UInt64": return [value[0], value[1]];
    case "DateTime": return value.toISOString();
    case "Guid": return String(value).toUpperCase();
    case "ByteString": return value ? Buffer.from(value).toString("hex") : "";
    case "NodeId": return value.toString();
    case "ExpandedNodeId":
      return `${value.serverIndex ? `svr=${value.serverIndex};` : ""}` +
        (value.namespaceUri
          ? `nsu=${value.namespaceUri};${value.identifierType === NodeIdType.STRING ? "s" : "i"}=${value.value}`
          : coerceNodeId(value).toString());
    case "StatusCode": return value.name;
    case "QualifiedName": return value.toString();
    case "LocalizedText": return `${value.locale ? `${value.locale}|` : ""}${value.text}`;
    case "ExtensionObject": return `${value.constructor.name} ${value.low}..${value.high}`;
    case "DataValue":
      return value.value && value.value.dataType !== DataType.Null
        ? `${value.statusCode.name} ${DataType[value.value.dataType]} ${value.value.value}`
        : value.statusCode.name;
    case "Variant": return `${DataType[value.dataType]} ${value.value}`;
    default: return value;
  }
}

const failures = [];
async function check(name, body) {
  try {
    await body();
    process.stdout.write(`ok   ${name}\n`);
  } catch (err) {
    failures.push(name);
    process.stdout.write(`FAIL ${name}: ${err && err.message ? err.message : err}\n`);
  }
}

const ns1 = (id) => `ns=1;s=${id}`;

async function readValue(session, id) {
  const dataValue = await session.read({ nodeId: ns1(id), attributeId: AttributeIds.Value });
  assert.equal(dataValue.statusCode.name, "Good", `${id}: status ${dataValue.statusCode.name}`);
  return dataValue.value;
}

function expectScalar(id, typeName, v) {
  assert.equal(v.arrayType, VariantArrayType.Scalar, `${id}: not a scalar`);
  // A Variant variable carries the inner value with its own type.
  if (typeName === "Variant") {
    assert.equal(`${DataType[v.dataType]} ${v.value}`, EXPECTED_SCALARS.Variant, id);
    return;
  }
  assert.equal(DataType[v.dataType], typeName, `${id}: type`);
  assert.deepEqual(plain(typeName, v.value), EXPECTED_SCALARS[typeName], id);
}

async function anonymousChecks(url) {
  await withSession(url, {}, async (session) => {
    await check("namespace 1 is the peer's own", async () => {
      const namespaces = await session.readNamespaceArray();
      assert.equal(namespaces[1], "urn:PexolTestPeer");
    });

    await check("scalars of every built-in type, writable and read-only", async () => {
      for (const typeName of Object.keys(EXPECTED_SCALARS)) {
        for (const folder of ["Scalar", "ReadOnly"]) {
          const id = `${folder}.${typeName}`;
          expectScalar(id, typeName, await readValue(session, id));
        }
      }
    });

    await check("one-dimensional arrays of every built-in type", async () => {
      for (const [typeName, expected] of Object.entries(EXPECTED_ARRAYS)) {
        const id = `Array.${typeName}`;
        const v = await readValue(session, id);
        assert.equal(v.arrayType, VariantArrayType.Array, `${id}: not an array`);
        assert.equal(DataType[v.dataType], typeName, `${id}: type`);
        const items = Array.from(v.value).map((item) =>
          typeName === "Variant" ? `${DataType[item.dataType]} ${item.value}` : plain(typeName, item));
        assert.deepEqual(items, expected, id);
      }
    });

    await check("matrices keep their dimensions", async () => {
      const m = await readValue(session, "Matrix.Int32");
      assert.equal(m.arrayType, VariantArrayType.Matrix);
      assert.deepEqual(m.dimensions, [2, 3]);
      assert.deepEqual(Array.from(m.value), [1, 2, 3, 4, 5, 6]);
      const d = await readValue(session, "Matrix.Double");
      assert.deepEqual(d.dimensions, [3, 2]);
      assert.deepEqual(Array.from(d.value), [0.5, 1.5, 2.5, 3.5, 4.5, 5.5]);
    });

    await check("non-ASCII text with a character outside the BMP", async () => {
      assert.equal((await readValue(session, "Text.NonAscii")).value, NON_ASCII_TEXT);
    });

    await check("writable variables take a write and read it back", async () => {
      const writes = [
        ["Scalar.Int32", { dataType: DataType.Int32, value: 123456 }],
        ["Scalar.UInt64", { dataType: DataType.UInt64, arrayType: VariantArrayType.Scalar, value: [1, 2] }],
        ["Text.Writable", { dataType: DataType.String, value: "Ωmega 𝄞 written" }],
        ["Array.Double", { dataType: DataType.Double, arrayType: VariantArrayType.Array, value: [9.5, -9.5] }],
        ["Matrix.Int32", { dataType: DataType.Int32, arrayType: VariantArrayType.Matrix, dimensions: [3, 2], value: [6, 5, 4, 3, 2, 1] }],
      ];
      for (const [id, value] of writes) {
        const status = await session.write({ nodeId: ns1(id), attributeId: AttributeIds.Value, value: { value } });
        assert.equal(status.name, "Good", `write ${id}: ${status.name}`);
        const back = await readValue(session, id);
        const norm = (x) => (x && typeof x === "object" && "length" in x && typeof x !== "string" ? Array.from(x) : x);
        assert.deepEqual(norm(back.value), norm(value.value), `${id} read back`);
        if (value.dimensions) assert.deepEqual(back.dimensions, value.dimensions, `${id} dimensions`);
      }
    });

    await check("read-only variables refuse a write", async () => {
      const status = await session.write({
        nodeId: ns1("ReadOnly.Int32"), attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Int32, value: 1 } },
      });
      assert.ok(["BadNotWritable", "BadUserAccessDenied"].includes(status.name), status.name);
    });

    await check("the changing Double changes within a second", async () => {
      const first = (await readValue(session, "Dynamic.Double")).value;
      const deadline = Date.now() + 1000;
      let now = first;
      while (now === first && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 150));
        now = (await readValue(session, "Dynamic.Double")).value;
      }
      assert.notEqual(now, first, "Dynamic.Double did not change");
    });

    await check("method Divide answers and refuses a zero divisor", async () => {
      const call = (a, b) => session.call({
        objectId: ns1("Methods"),
        methodId: ns1("Methods.Divide"),
        inputArguments: [{ dataType: DataType.Int32, value: a }, { dataType: DataType.Int32, value: b }],
      });
      const good = await call(-17, 5);
      assert.equal(good.statusCode.name, "Good");
      assert.deepEqual(good.outputArguments.map((v) => v.value), [-3, -2]);
      assert.equal((await call(1, 0)).statusCode.name, "BadInvalidArgument");
    });

    await check("browsing the 2000 children takes continuation points", async () => {
      session.requestedMaxReferencesPerNode = 300;
      let result = await session.browse({
        nodeId: ns1("Many"),
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: "HierarchicalReferences",
        includeSubtypes: true,
        nodeClassMask: NodeClassMask.Variable,
        resultMask: 63,
      });
      const names = [];
      let rounds = 0;
      for (;;) {
        assert.equal(result.statusCode.name, "Good", `browse: ${result.statusCode.name}`);
        names.push(...result.references.map((r) => r.browseName.name));
        if (!result.continuationPoint || result.continuationPoint.length === 0) break;
        ++rounds;
        result = await session.browseNext(result.continuationPoint, false);
      }
      assert.ok(rounds >= 6, `only ${rounds} continuation points`);
      assert.equal(names.length, 2000);
      assert.equal(new Set(names).size, 2000);
      assert.ok(names.includes("Item0000") && names.includes("Item1999"));
    });

    await check("the Events object raises events", async () => {
      const texts = await collectEvents(session, "Events", ["Message", "SourceName"], 1, 4000);
      assert.match(texts[0][0].value.text, /^tick \d+$/);
      assert.equal(texts[0][1].value, "Events");
    });

    await check("the limit alarm on the changing value can be acknowledged", async () => {
      await acknowledgeAlarm(session);
    });

    await check("the tank alarm of the peer's own type follows its writable input", async () => {
      await driveTankAlarm(session);
    });

    // AlarmPaced makes AlarmBurst's changes at a steady pace.
    for (const [method, args] of [["AlarmBurst", [6]], ["AlarmPaced", [6, 20]]]) {
      await check(`${method} drives the tank alarm through its changes, active and inactive by turns`, async () => {
        const fields = ["SourceName", "ActiveState.Id"];
        const call = setTimeout(() => session.call({
          objectId: ns1("Methods"), methodId: ns1(`Methods.${method}`),
          inputArguments: args.map((value) => ({ dataType: DataType.UInt32, value })),
        }).catch(() => {}), 300);
        try {
          // Every change is an event; the input ends inactive (an even count).
          const states = [];
          await collectEvents(session, "Alarms", fields, 1, 15000, async (f) => {
            const [sourceName, active] = f.map((x) => x.value);
            if (!/TankInput$/.test(sourceName)) return false;
            if (states[states.length - 1] !== active) states.push(active);
            return states.length === 6;
          });
          assert.deepEqual(states, [true, false, true, false, true, false]);
        } finally {
          clearTimeout(call);
        }
      });
    }

    await check("the peer's own event types lie below ExclusiveLimitAlarmType", async () => {
      const subtypes = async (nodeId) => (await session.browse({
        nodeId, referenceTypeId: "HasSubtype", browseDirection: BrowseDirection.Forward, includeSubtypes: true,
        resultMask: 63,
      })).references.map((r) => `${r.nodeId.toString()} ${r.browseName.toString()}`);
      const namespaces = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value;
      assert.equal(namespaces[2], "urn:pexol:test-peer:types");
      const below = await subtypes("i=9341");
      assert.ok(below.includes("ns=2;i=5001 2:TankLevelAlarmType"), below.join(", "));
      assert.ok(below.includes("ns=2;s=NamedAlarmType 2:NamedAlarmType"), below.join(", "));
      assert.deepEqual(await subtypes("ns=2;i=5001"), ["ns=2;i=5002 2:TankOverflowAlarmType"]);
    });
  });
}

// Drives the tank alarm's input across its high limit and back: an active
// event of the peer's own type, then an inactive one; the subscription that
// receives them shows in the peer's subscription count.
async function driveTankAlarm(session) {
  const write = (value) => session.write({
    nodeId: ns1("Alarms.TankInput"), attributeId: AttributeIds.Value,
    value: { value: { dataType: DataType.Double, value } },
  });
  const fields = ["EventType", "SourceName", "ActiveState.Id"];
  let count = 0;
  const raise = setTimeout(() => write(70).catch(() => {}), 300);
  try {
    const seen = await collectEvents(session, "Alarms", fields, 2, 15000, async (f) => {
      const [eventType, sourceName, active] = f.map((x) => x.value);
      if (!/TankInput$/.test(sourceName)) return false;
      assert.equal(eventType.toString(), "ns=2;i=5001");
      if (active === true && count === 0) {
        count = (await readValue(session, "Peer.SubscriptionCount")).value;
        await write(0);
        return true;
      }
      return active === false && count > 0;
    });
    assert.equal(seen.length, 2);
    assert.ok(count >= 1, `subscription count ${count}`);
  } finally {
    clearTimeout(raise);
  }
}

// Subscribes to events of a notifier and returns the first `count` field lists.
async function collectEvents(session, notifier, fields, count, timeoutMs, onEvent) {
  const subscription = await session.createSubscription2({
    requestedPublishingInterval: 100, requestedLifetimeCount: 100, requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 100, publishingEnabled: true, priority: 1,
  });
  try {
    const item = await subscription.monitor(
      { nodeId: ns1(notifier), attributeId: AttributeIds.EventNotifier },
      { samplingInterval: 0, queueSize: 100, discardOldest: true, filter: constructEventFilter(fields) },
      TimestampsToReturn.Both,
    );
    return await new Promise((resolve, reject) => {
      const got = [];
      const timer = setTimeout(() => reject(new Error(`no ${count} event(s) from ${notifier} in ${timeoutMs} ms`)), timeoutMs);
      item.on("changed", async (eventFields) => {
        try {
          if (onEvent ? await onEvent(eventFields) : true) got.push(eventFields);
        } catch (err) {
          clearTimeout(timer);
          reject(err);
          return;
        }
        if (got.length >= count) {
          clearTimeout(timer);
          resolve(got);
        }
      });
    });
  } finally {
    await subscription.terminate();
  }
}

async function acknowledgeAlarm(session) {
  const ACKNOWLEDGE = "i=9111"; // AcknowledgeableConditionType.Acknowledge
  const fields = ["EventId", "SourceName", "ActiveState.Id", "AckedState.Id", "ConditionId"];
  // Events come on every limit crossing; a refresh gives the current state.
  let acked = false;
  const refresh = setTimeout(() => session.call({
    objectId: "i=2782", methodId: "i=3875", inputArguments: [],
  }).catch(() => {}), 300);
  try {
    await collectEvents(session, "Alarms", fields, 1, 15000, async (f) => {
      const [eventId, sourceName, active, ackedState, conditionId] = f.map((x) => x.value);
      if (acked || !/Double$/.test(sourceName) || !active || ackedState !== false) return false;
      const result = await session.call({
        objectId: conditionId,
        methodId: ACKNOWLEDGE,
        inputArguments: [
          { dataType: DataType.ByteString, value: eventId },
          { dataType: DataType.LocalizedText, value: { text: "seen" } },
        ],
      });
      // A newer event may have replaced this one meanwhile: wait for it.
      if (result.statusCode.name === "BadEventIdUnknown") return false;
      assert.equal(result.statusCode.name, "Good", `Acknowledge: ${result.statusCode.name}`);
      acked = true;
      return true;
    });
  } finally {
    clearTimeout(refresh);
  }
}

async function loginChecks(url) {
  await check("user-name login with the right password", async () => {
    await withSession(url, { identity: { type: UserTokenType.UserName, userName: USER, password: PASSWORD } },
      async (session) => assert.equal((await readValue(session, "Text.NonAscii")).value, NON_ASCII_TEXT));
  });

  await check("user-name login with a wrong password is refused", async () => {
    await assert.rejects(
      withSession(url, { identity: { type: UserTokenType.UserName, userName: USER, password: "wrong" } }, async () => {}),
      (err) => /BadUserAccessDenied|BadIdentityTokenRejected|BadIdentityTokenInvalid/.test(String(err.message)),
    );
  });

  for (const mode of [MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt]) {
    await check(`Basic256Sha256 ${MessageSecurityMode[mode]} session`, async () => {
      await withSession(url, { securityMode: mode, securityPolicy: SecurityPolicy.Basic256Sha256 }, async (session) =>
        assert.equal((await readValue(session, "Text.NonAscii")).value, NON_ASCII_TEXT));
    });
  }
}

async function main() {
  const watchdog = setTimeout(() => {
    process.stdout.write("FAIL the checks did not finish in 150 s\n");
    stopPeer().finally(() => process.exit(1));
  }, 150000);
  let code = 1;
  try {
    const url = await startPeer();
    assert.match(url, /^opc\.tcp:\/\/127\.0\.0\.1:\d+/, `advertised ${url}`);
    process.stdout.write(`peer at ${url}\n`);
    await check("advertised endpoints are on 127.0.0.1 with None and Basic256Sha256", async () => {
      const client = makeClient(MessageSecurityMode.None, SecurityPolicy.None);
      await client.connect(url);
      try {
        const endpoints = await client.getEndpoints();
        const kinds = new Set(endpoints.map((e) => `${e.securityPolicyUri.split("#")[1]}/${MessageSecurityMode[e.securityMode]}`));
        for (const url2 of endpoints.map((e) => e.endpointUrl)) assert.match(url2, /^opc\.tcp:\/\/127\.0\.0\.1:/);
        for (const kind of ["None/None", "Basic256Sha256/Sign", "Basic256Sha256/SignAndEncrypt"]) {
          assert.ok(kinds.has(kind), `missing ${kind} in ${[...kinds]}`);
        }
      } finally {
        await client.disconnect();
      }
    });
    await anonymousChecks(url);
    await loginChecks(url);
    code = failures.length === 0 ? 0 : 1;
    if (code !== 0) process.stdout.write(`${failures.length} check(s) failed: ${failures.join("; ")}\n`);
  } catch (err) {
    process.stdout.write(`FAIL ${err && err.stack ? err.stack : err}\n`);
  } finally {
    await stopPeer();
    clearTimeout(watchdog);
  }
  if (code !== 0 && peerOutput) process.stdout.write(`--- peer output ---\n${peerOutput}`);
  process.exit(code);
}

main();
