#!/usr/bin/env node
"use strict";
// Drives a server's view, attribute and method services with node-opcua's
// client and prints one line per finding, for the test that started it to
// judge:
//   node server-services.js <endpointUrl> <json of node ids>
// The json names: folder (a folder of many children, Organizes), device
// (with the components Setpoint, Fixed, Names), setpoint (writable Int32),
// fixed (read-only), names (String array), calculator and add (a method
// taking two Int32 and returning their Int32 sum).
// Exits 0 when it got through every step, whatever the server answered.

const { OPCUAClient, AttributeIds, BrowseDirection, DataType, MessageSecurityMode, SecurityPolicy } = require("../opcua");

const ORGANIZES = "ns=0;i=35";
const HAS_COMPONENT = "ns=0;i=47";

function say(key, value) {
  process.stdout.write(`${key}: ${value}\n`);
}

async function browseAll(session, nodes) {
  session.requestedMaxReferencesPerNode = 100;
  const first = await session.browse({
    nodeId: nodes.folder,
    referenceTypeId: ORGANIZES,
    browseDirection: BrowseDirection.Forward,
    includeSubtypes: true,
    nodeClassMask: 0,
    resultMask: 63,
  });
  say("browse.first", `${first.statusCode.name} ${first.references.length} point ${first.continuationPoint ? first.continuationPoint.length : 0}`);
  const names = first.references.map((r) => r.browseName.name);
  let point = first.continuationPoint;
  let nexts = 0;
  let samePoint = true;
  let worst = "Good";
  while (point && point.length > 0 && nexts < 1000) {
    const next = await session.browseNext(point, false);
    nexts += 1;
    if (next.statusCode.value !== 0) worst = next.statusCode.name;
    for (const r of next.references) names.push(r.browseName.name);
    if (next.continuationPoint && next.continuationPoint.length > 0 && !next.continuationPoint.equals(point))
      samePoint = false;
    point = next.continuationPoint;
  }
  const expected = Array.from({ length: names.length }, (_, i) => `Child${String(i + 1).padStart(4, "0")}`);
  const inOrder = names.every((name, i) => name === expected[i]);
  say("browse.all", `${names.length} distinct ${new Set(names).size} inorder ${inOrder} nexts ${nexts} samepoint ${samePoint} status ${worst}`);
  // The point is gone once the browse is done.
  if (first.continuationPoint) {
    const again = await session.browseNext(first.continuationPoint, false);
    say("browse.again", again.statusCode.name);
  }
  // A released point is forgotten as well.
  const another = await session.browse({ nodeId: nodes.folder, referenceTypeId: ORGANIZES, browseDirection: BrowseDirection.Forward, resultMask: 63 });
  const released = await session.browseNext(another.continuationPoint, true);
  const afterRelease = await session.browseNext(another.continuationPoint, false);
  say("browse.release", `${released.statusCode.name} ${released.references.length} ${afterRelease.statusCode.name}`);
}

async function translate(session, nodes) {
  const result = await session.translateBrowsePath({
    startingNode: nodes.device,
    relativePath: {
      elements: [
        { referenceTypeId: HAS_COMPONENT, isInverse: false, includeSubtypes: true, targetName: { namespaceIndex: 0, name: "Names" } },
      ],
    },
  });
  const targets = (result.targets || []).map((t) => t.targetId.toString());
  say("translate", `${result.statusCode.name} ${targets.join(",")}`);
  const missing = await session.translateBrowsePath({
    startingNode: nodes.device,
    relativePath: {
      elements: [
        { referenceTypeId: HAS_COMPONENT, isInverse: false, includeSubtypes: true, targetName: { namespaceIndex: 0, name: "Nothing" } },
      ],
    },
  });
  say("translate.missing", missing.statusCode.name);
}

function shown(dataValue) {
  const v = dataValue.value;
  const value = v && v.value !== null && v.value !== undefined ? v.value : null;
  if (value && typeof value === "object" && "text" in value) return value.text;
  if (Array.isArray(value) || ArrayBuffer.isView(value)) return Array.from(value).join(",");
  return String(value);
}

async function readWrite(session, nodes) {
  const read = await session.read([
    { nodeId: nodes.setpoint, attributeId: AttributeIds.Value },
    { nodeId: nodes.setpoint, attributeId: AttributeIds.DisplayName },
    { nodeId: nodes.names, attributeId: AttributeIds.Value, indexRange: "1:2" },
    { nodeId: "ns=7;i=1", attributeId: AttributeIds.Value },
  ]);
  say("read.value", `${read[0].statusCode.name} ${shown(read[0])}`);
  say("read.displayname", `${read[1].statusCode.name} ${shown(read[1])}`);
  say("read.range", `${read[2].statusCode.name} ${shown(read[2])}`);
  say("read.unserved", read[3].statusCode.name);
  const registered = await session.registerNodes([nodes.setpoint]);
  say("register", registered.map((n) => n.toString()).join(","));

  const written = await session.write([
    { nodeId: nodes.setpoint, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Int32, value: 77 } } },
    { nodeId: nodes.fixed, attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Double, value: 9.5 } } },
  ]);
  say("write", written.map((s) => s.name).join(" "));
  const back = await session.read([
    { nodeId: nodes.setpoint, attributeId: AttributeIds.Value },
    { nodeId: nodes.fixed, attributeId: AttributeIds.Value },
  ]);
  say("read.back", `${back[0].statusCode.name} ${shown(back[0])} ${back[1].statusCode.name} ${shown(back[1])}`);
}

async function call(session, nodes) {
  const good = await session.call({
    objectId: nodes.calculator,
    methodId: nodes.add,
    inputArguments: [
      { dataType: DataType.Int32, value: 2 },
      { dataType: DataType.Int32, value: 40 },
    ],
  });
  say("call", `${good.statusCode.name} ${good.outputArguments.map((v) => v.value).join(",")}`);
  const wrong = await session.call({
    objectId: nodes.calculator,
    methodId: nodes.add,
    inputArguments: [
      { dataType: DataType.String, value: "two" },
      { dataType: DataType.Int32, value: 40 },
    ],
  });
  say("call.wrong", `${wrong.statusCode.name} ${(wrong.inputArgumentResults || []).map((s) => s.name).join(" ")}`);
}

async function main() {
  const [url, json] = process.argv.slice(2);
  if (!url || !json) {
    process.stderr.write("usage: server-services.js <endpointUrl> <json of node ids>\n");
    process.exit(2);
  }
  const nodes = JSON.parse(json);
  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 2, initialDelay: 100, maxDelay: 500 },
  });
  await client.connect(url);
  const session = await client.createSession();
  await browseAll(session, nodes);
  await translate(session, nodes);
  await readWrite(session, nodes);
  await call(session, nodes);
  await session.close();
  await client.disconnect();
  say("done", "yes");
  process.exit(0);
}

main().catch((err) => {
  process.stderr.write(`server-services.js: ${err.message}\n`);
  process.exit(1);
});
