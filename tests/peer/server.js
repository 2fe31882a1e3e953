#!/usr/bin/env node
"use strict";
// The OPC UA server the tests run against. It is independent of our own stack
// (node-opcua), so interoperability is checked against someone else's reading
// of the protocol. Node ids are fixed strings in namespace 1 (README.md).

const fs = require("fs");
const net = require("net");
const os = require("os");
const path = require("path");

const USAGE = `usage: node server.js --port N [options]

  --port N           TCP port on 127.0.0.1; 0 picks a free one (default 0)
  --user U           user name accepted for user-name login (with --password)
  --password P       password for --user
  --pki DIR          certificate store; kept, so a restart with the same port
                     and DIR is the same server to its clients (default: a
                     temporary folder removed at exit)
  --changing N       N extra Doubles changing every 100 ms (default 0)
  --period S         period in seconds of Dynamic.Double's sine, 1 to 86400
                     (default 10); a long one holds each limit state of
                     Alarms.Level long enough to act on
  --app-name NAME    application name; the application URI is urn:NAME
                     (default PexolTestPeer)
  --no-auto-accept   refuse client certificates not in DIR/trusted/certs
                     (default: unknown client certificates are accepted)
  --refuse-index-ranges
                     arrays and matrices answer a read with an index range
                     BadIndexRangeNoData and such a write BadWriteNotSupported,
                     as servers without index ranges do
  --logins KINDS     login kinds every endpoint offers: anonymous, username or
                     both (default both)
  --host-name        listen on the address of this computer's host name and
                     advertise the host name instead of 127.0.0.1, as a server
                     of this computer is reached by its name
  --filter-refresh-markers
                     apply an event item's where clause to the RefreshStart and
                     RefreshEnd events of a ConditionRefresh too, as servers
                     that filter every event do
  --server-only-refresh-markers
                     send RefreshStart and RefreshEnd to event items on the
                     Server object only (node-opcua's own way), not to those
                     on the Alarms and Events notifiers
  --event-queue N    every event item keeps at most N events, 1 or more; one
                     that overflows puts an EventQueueOverflowEvent in its
                     queue as open62541 does: one field, the type's NodeId
                     (i=3035), whatever the select clauses
  --clear-passwords  the user-name token of every unsecured endpoint names the
                     security policy None, as a server that takes a password in
                     clear does
  --die-on-browse NODE
                     end the process at once (SIGKILL, its connections cut)
                     when a Browse request names NODE (ns=1;s=Dynamic), as a
                     server that goes away mid-browse
  --max-sessions N   at most N sessions at a time, 1 or more; one more is
                     refused with BadTooManySessions, as the many servers that
                     allow a handful (default: node-opcua's 10)
  --help             this text

Lines on its standard input: "hang N", "hold N", "overflow N", "burst N" and
"skip N" (every subscription passes over its next N sequence numbers, as if
those messages were lost; prints "skipped N sequence numbers on K
subscriptions") and "lose-answers N" (every subscription's next N Publish
answers that carry a message never reach the client, while the server keeps
their messages for Republish; prints "losing the next N Publish answers on K
subscriptions", and "lost the answer with message S of subscription I" for
each), "end-subscriptions" (every subscription of every session ends as its
lifetime running out ends it: a StatusChangeNotification BadTimeout with the
next Publish, then BadNoSubscription while none is left; prints "ended K
subscriptions"), "publish-count" (prints "publish requests: N", the
Publish requests received since the start), "session-count" (prints
"sessions: N", the sessions the server holds now, activated or not), "end-silently MS" (every
subscription whose publishing interval is MS ms is deleted without a word, as
open62541 deletes one; prints "ended silently K subscriptions"), "lose-all N"
(every Publish answer, keep-alives included, is lost for N seconds while the
server keeps the messages for Republish; prints "losing every Publish answer
for N s", then "lost K Publish answers in N s") and "refuse-subscriptions N"
(the next N CreateSubscription calls fail with BadTooManySubscriptions; prints
"refusing the next N CreateSubscription calls"), "refuse-republish" (every
Republish is answered with a ServiceFault BadServiceUnsupported, as a server
without the service; prints "refusing every Republish with
BadServiceUnsupported"), "republish-count" (prints "republish requests: N"),
"reuse-ids" (each subscription made gives the id of one ended since, by
"end-subscriptions" or "end-silently", to the next one made; prints "giving the
ids of ended subscriptions to new ones"), "late-keepalives P" (every
subscription held and made sends its keep-alives P % of its keep-alive time
late, the count it revised unchanged; prints "keep-alives P % late on K
subscriptions") and "end-when-made N" (each of
the next N subscriptions made ends as "end-subscriptions" ends one as soon as
its answer went out; prints "ending the next N subscriptions as they are
made") and "refuse-items N" (every item of the next N CreateMonitoredItems
calls is refused with BadTooManyMonitoredItems; prints "refusing every item of
the next N CreateMonitoredItems calls"); see README.md.

Prints "ready <endpointUrl>" once it listens, and a line
"call <objectId> <methodId> <Type:value>..." for every method a client calls,
"made subscription I: publishing interval MS ms" for every subscription made and
"write <nodeId> <value>" for every value write it executes. Ends on SIGTERM, SIGINT or when
its standard input closes.`;

function fail(message) {
  process.stderr.write(`server.js: ${message}\n${USAGE}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const options = {
    port: 0,
    user: null,
    password: null,
    pki: null,
    changing: 0,
    period: 10,
    appName: "PexolTestPeer",
    autoAccept: true,
    refuseIndexRanges: false,
    logins: "both",
    hostName: false,
    filterRefreshMarkers: false,
    serverOnlyRefreshMarkers: false,
    eventQueue: 0,
    clearPasswords: false,
    certificateUri: null,
    dieOnBrowse: null,
    maxSessions: 0,
  };
  const integer = (name, text, max) => {
    if (text === undefined || !/^\d+$/.test(text) || Number(text) > max) {
      fail(`${name} needs a number from 0 to ${max}, got ${text === undefined ? "nothing" : `"${text}"`}`);
    }
    return Number(text);
  };
  const text = (name, value) => {
    if (value === undefined || value === "") fail(`${name} needs a value`);
    return value;
  };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    switch (arg) {
      case "--port": options.port = integer(arg, argv[++i], 65535); break;
      case "--user": options.user = text(arg, argv[++i]); break;
      case "--password": options.password = argv[++i] ?? fail("--password needs a value"); break;
      case "--pki": options.pki = path.resolve(text(arg, argv[++i])); break;
      case "--changing": options.changing = integer(arg, argv[++i], 100000); break;
      case "--period":
        options.period = integer(arg, argv[++i], 86400);
        if (options.period < 1) fail("--period needs a number from 1 to 86400, got 0");
        break;
      case "--app-name": options.appName = text(arg, argv[++i]); break;
      case "--no-auto-accept": options.autoAccept = false; break;
      case "--clear-passwords": options.clearPasswords = true; break;
      case "--certificate-uri": options.certificateUri = text(arg, argv[++i]); break;
      case "--refuse-index-ranges": options.refuseIndexRanges = true; break;
      case "--die-on-browse": options.dieOnBrowse = text(arg, argv[++i]); break;
      case "--max-sessions":
        options.maxSessions = integer(arg, argv[++i], 100000);
        if (options.maxSessions < 1) fail("--max-sessions needs a number from 1 to 100000, got 0");
        break;
      case "--host-name": options.hostName = true; break;
      case "--filter-refresh-markers": options.filterRefreshMarkers = true; break;
      case "--server-only-refresh-markers": options.serverOnlyRefreshMarkers = true; break;
      case "--event-queue":
        options.eventQueue = integer(arg, argv[++i], 1000000);
        if (options.eventQueue < 1) fail("--event-queue needs a number from 1 to 1000000, got 0");
        break;
      case "--logins":
        options.logins = text(arg, argv[++i]);
        if (!["anonymous", "username", "both"].includes(options.logins)) {
          fail(`--logins takes anonymous, username or both, got "${options.logins}"`);
        }
        break;
      case "--help": process.stdout.write(`${USAGE}\n`); process.exit(0); break;
      default: fail(`unknown option ${arg}`);
    }
  }
  if ((options.user === null) !== (options.password === null)) {
    fail("--user and --password go together");
  }
  return options;
}

const options = parseArgs(process.argv.slice(2));

// Loaded after the arguments are checked: a mistyped option answers at once.
const opcua = require("./opcua");

const {
  OPCUAServer, OPCUACertificateManager, DataType, Variant, VariantArrayType, StatusCodes,
  SecurityPolicy, MessageSecurityMode, LocalizedText, QualifiedName, DataValue,
  ExpandedNodeId, NodeIdType, resolveNodeId, coerceNodeId, AttributeIds,
} = opcua;

// node-opcua copies a variable's value on every read and write, and its copy
// of an ExpandedNodeId keeps only the NodeId part: the namespace URI and the
// server index would never reach a client. Copy those too.
const originalVariantClone = Variant.prototype.clone;
Variant.prototype.clone = function cloneKeepingExpandedNodeIds() {
  const copy = originalVariantClone.call(this);
  if (this.dataType === DataType.ExpandedNodeId && this.value) {
    const expanded = (e) => (e instanceof ExpandedNodeId
      ? new ExpandedNodeId(e.identifierType, e.value, e.namespace, e.namespaceUri, e.serverIndex)
      : e);
    copy.value = Array.isArray(this.value) ? this.value.map(expanded) : expanded(this.value);
  }
  return copy;
};

const HOST = "127.0.0.1";
// Where the peer listens and what its endpoints name: 127.0.0.1, or with
// --host-name the host name's address and the host name (set in main).
let listenAddress = HOST;
let advertisedHost = HOST;
const applicationUri = `urn:${options.appName}`;
// The URI the certificate names: the application URI unless told another,
// as a server whose certificate was made for another application.
const certificateUri = options.certificateUri ?? applicationUri;

// ---------------------------------------------------------------------------
// Values of each built-in type. Int64/UInt64 are [high, low] 32-bit halves.

const NON_ASCII_TEXT = "Grüße 😀 ünïcødé";

// A written value as the write log shows it: bytes in hex, else as text.
function shownValue(value) {
  return Buffer.isBuffer(value) ? value.toString("hex") : String(value);
}

function makeRange(low, high) {
  return new opcua.Range({ low, high });
}

const SCALARS = [
  ["Boolean", true],
  ["SByte", -100],
  ["Byte", 200],
  ["Int16", -30000],
  ["UInt16", 60000],
  ["Int32", -2000000000],
  ["UInt32", 4000000000],
  ["Int64", [0xfedcba98, 0x76543210]],
  ["UInt64", [0xfedcba98, 0x76543210]],
  ["Float", 3.25],
  ["Double", 3.14159265358979],
  ["String", "Hello, peer"],
  ["DateTime", new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 678))],
  ["Guid", "72962B91-FA75-4AE6-8D28-B404DC7DAF63"],
  ["ByteString", Buffer.from([0x00, 0x01, 0x02, 0xfe, 0xff])],
  ["XmlElement", "<a>b</a>"],
  ["NodeId", coerceNodeId("ns=1;s=Scalar.Double")],
  ["ExpandedNodeId", new ExpandedNodeId(NodeIdType.NUMERIC, 42, 0, "urn:pexol:other", 1)],
  ["StatusCode", StatusCodes.BadOutOfRange],
  ["QualifiedName", new QualifiedName({ namespaceIndex: 1, name: "Peer" })],
  ["LocalizedText", new LocalizedText({ locale: "de-DE", text: "Grüße" })],
  ["ExtensionObject", makeRange(-10, 10)],
  ["DataValue", new DataValue({ value: { dataType: DataType.Int32, value: 7 }, statusCode: StatusCodes.Good })],
  ["Variant", new Variant({ dataType: DataType.Int32, value: 99 })],
];

const ARRAYS = {
  Boolean: [true, false, true],
  SByte: [-128, 0, 127],
  Byte: [0, 128, 255],
  Int16: [-32768, 0, 32767],
  UInt16: [0, 1, 65535],
  Int32: [-2147483648, 0, 2147483647],
  UInt32: [0, 1, 4294967295],
  Int64: [[0xffffffff, 0xffffffff], [0, 0], [0x7fffffff, 0xffffffff]],
  UInt64: [[0, 0], [0, 1], [0xffffffff, 0xffffffff]],
  Float: [-1.5, 0, 1.5],
  Double: [-2.5, 0, 2.5],
  String: ["one", "two", NON_ASCII_TEXT],
  DateTime: [new Date(Date.UTC(2000, 0, 1)), new Date(Date.UTC(2024, 5, 30, 12))],
  Guid: ["72962B91-FA75-4AE6-8D28-B404DC7DAF63", "00000000-0000-0000-0000-000000000001"],
  ByteString: [Buffer.from([1, 2, 3]), Buffer.alloc(0)],
  XmlElement: ["<a/>", "<b>c</b>"],
  NodeId: [coerceNodeId("i=85"), coerceNodeId("ns=1;s=Scalar.Int32")],
  ExpandedNodeId: [new ExpandedNodeId(NodeIdType.NUMERIC, 85, 0), new ExpandedNodeId(NodeIdType.STRING, "Far", 0, "urn:pexol:other", 0)],
  StatusCode: [StatusCodes.Good, StatusCodes.BadNodeIdUnknown],
  QualifiedName: [new QualifiedName({ namespaceIndex: 0, name: "A" }), new QualifiedName({ namespaceIndex: 1, name: "B" })],
  LocalizedText: [new LocalizedText({ locale: "en", text: "Hello" }), new LocalizedText({ locale: "de", text: "Grüße" })],
  ExtensionObject: [makeRange(0, 1), makeRange(-5, 5)],
  DataValue: [new DataValue({ value: { dataType: DataType.Double, value: 1.5 } }), new DataValue({ statusCode: StatusCodes.BadWaitingForInitialData })],
  Variant: [new Variant({ dataType: DataType.Int32, value: 1 }), new Variant({ dataType: DataType.String, value: "two" })],
};

// The DataType node of each entry: ExtensionObject holds a Range, Variant is
// BaseDataType (any value).
function dataTypeOf(typeName) {
  if (typeName === "ExtensionObject") return resolveNodeId("Range");
  if (typeName === "Variant") return resolveNodeId("BaseDataType");
  return resolveNodeId(typeName);
}

// ---------------------------------------------------------------------------

function buildAddressSpace(server, timers) {
  const addressSpace = server.engine.addressSpace;
  const namespace = addressSpace.getOwnNamespace();
  const objects = addressSpace.rootFolder.objects;
  const serverObject = objects.server;

  const folder = (id, parent) =>
    namespace.addFolder(parent || objects, { nodeId: `s=${id}`, browseName: id });

  const hasRange = (range) =>
    !!range && (typeof range === "string" ? range.length > 0 : typeof range.isEmpty !== "function" || !range.isEmpty());
  const refuseIndexRanges = (variable) => {
    const read = variable.readAttribute.bind(variable);
    variable.readAttribute = (context, attributeId, indexRange, dataEncoding) =>
      attributeId === AttributeIds.Value && hasRange(indexRange)
        ? new DataValue({ statusCode: StatusCodes.BadIndexRangeNoData })
        : read(context, attributeId, indexRange, dataEncoding);
    const write = variable.writeAttribute.bind(variable);
    variable.writeAttribute = (context, writeValue, callback) =>
      writeValue.attributeId === AttributeIds.Value && hasRange(writeValue.indexRange)
        ? callback(null, StatusCodes.BadWriteNotSupported)
        : write(context, writeValue, callback);
    return variable;
  };

  // The write log: "write <nodeId> <value>" for every value write the
  // server has executed, in the order it executed them.
  const logWrites = (variable) => {
    const write = variable.writeAttribute.bind(variable);
    variable.writeAttribute = (context, writeValue, callback) =>
      write(context, writeValue, (err, status) => {
        if (!err && writeValue.attributeId === AttributeIds.Value && status && status.isGood()) {
          const value = writeValue.value?.value?.value;
          process.stdout.write(`write ${variable.nodeId.toString()} ${shownValue(value)}\n`);
        }
        callback(err, status);
      });
  };

  const addValue = (parent, id, typeName, value, { writable, arrayType = VariantArrayType.Scalar, dims }) => {
    const access = writable ? "CurrentRead | CurrentWrite" : "CurrentRead";
    const shape = {
      [VariantArrayType.Scalar]: { valueRank: -1, arrayDimensions: undefined },
      [VariantArrayType.Array]: { valueRank: 1, arrayDimensions: [0] },
      [VariantArrayType.Matrix]: { valueRank: dims?.length, arrayDimensions: dims },
    }[arrayType];
    const variable = namespace.addVariable({
      componentOf: parent,
      nodeId: `s=${id}`,
      browseName: id.split(".").pop(),
      dataType: dataTypeOf(typeName),
      ...shape,
      accessLevel: access,
      userAccessLevel: access,
      // A Variant scalar is the value itself, whatever its type.
      value: typeName === "Variant" && arrayType === VariantArrayType.Scalar
        ? value
        : new Variant({ dataType: DataType[typeName], arrayType, dimensions: dims, value }),
    });
    if (writable) logWrites(variable);
    return options.refuseIndexRanges && arrayType !== VariantArrayType.Scalar ? refuseIndexRanges(variable) : variable;
  };

  // Scalars (writable), the same read-only, and 1-D arrays (writable).
  const scalarFolder = folder("Scalar");
  const readOnlyFolder = folder("ReadOnly");
  const arrayFolder = folder("Array");
  for (const [typeName, value] of SCALARS) {
    addValue(scalarFolder, `Scalar.${typeName}`, typeName, value, { writable: true });
    addValue(readOnlyFolder, `ReadOnly.${typeName}`, typeName, value, { writable: false });
    addValue(arrayFolder, `Array.${typeName}`, typeName, ARRAYS[typeName], { writable: true, arrayType: VariantArrayType.Array });
  }

  // The same arrays last element first, read-only: a first element that is
  // no zero for every type.
  const reversedFolder = folder("Reversed");
  for (const [typeName] of SCALARS)
    addValue(reversedFolder, `Reversed.${typeName}`, typeName, [...ARRAYS[typeName]].reverse(), { writable: false, arrayType: VariantArrayType.Array });

  const matrixFolder = folder("Matrix");
  addValue(matrixFolder, "Matrix.Int32", "Int32", [1, 2, 3, 4, 5, 6], { writable: true, arrayType: VariantArrayType.Matrix, dims: [2, 3] });
  addValue(matrixFolder, "Matrix.Double", "Double", [0.5, 1.5, 2.5, 3.5, 4.5, 5.5], { writable: false, arrayType: VariantArrayType.Matrix, dims: [3, 2] });

  // An array of Variants that all hold an Int32: elements of one type in
  // an array of another.
  const elementsFolder = folder("Elements");
  addValue(elementsFolder, "Elements.Int32Variants", "Variant",
    [10, 20, 30].map((value) => new Variant({ dataType: DataType.Int32, value })),
    { writable: false, arrayType: VariantArrayType.Array });

  const textFolder = folder("Text");
  addValue(textFolder, "Text.NonAscii", "String", NON_ASCII_TEXT, { writable: false });
  addValue(textFolder, "Text.Writable", "String", NON_ASCII_TEXT, { writable: true });

  // Changing values: a sine of period --period (10 s) between -100 and 100
  // (so the alarm below passes all its limits), plus extra ramps for
  // benchmarks.
  const alarms = namespace.addObject({
    organizedBy: objects, nodeId: "s=Alarms", browseName: "Alarms", notifierOf: serverObject, eventNotifier: 1,
  });
  const dynamicFolder = folder("Dynamic");
  const started = Date.now();
  const changing = namespace.addVariable({
    componentOf: dynamicFolder,
    eventSourceOf: alarms,
    nodeId: "s=Dynamic.Double",
    browseName: "Double",
    dataType: "Double",
    accessLevel: "CurrentRead",
    userAccessLevel: "CurrentRead",
    minimumSamplingInterval: 100,
    value: { dataType: DataType.Double, value: 0 },
  });
  const extras = [];
  for (let i = 0; i < options.changing; ++i) {
    extras.push(namespace.addVariable({
      componentOf: dynamicFolder,
      nodeId: `s=Dynamic.Extra.${i}`,
      browseName: `Extra.${i}`,
      dataType: "Double",
      accessLevel: "CurrentRead",
      userAccessLevel: "CurrentRead",
      minimumSamplingInterval: 100,
      value: { dataType: DataType.Double, value: i },
    }));
  }
  let tick = 0;
  timers.push(setInterval(() => {
    ++tick;
    const now = new Date();
    const value = 100 * Math.sin((2 * Math.PI * (Date.now() - started)) / (1000 * options.period));
    changing.setValueFromSource({ dataType: DataType.Double, value }, StatusCodes.Good, now);
    for (let i = 0; i < extras.length; ++i) {
      extras[i].setValueFromSource({ dataType: DataType.Double, value: i + tick }, StatusCodes.Good, now);
    }
  }, 100));

  const alarm = namespace.instantiateExclusiveLimitAlarm("ExclusiveLimitAlarmType", {
    componentOf: alarms,
    nodeId: "s=Alarms.Level",
    browseName: "Level",
    conditionSource: changing,
    inputNode: changing,
    highHighLimit: 90,
    highLimit: 50,
    lowLimit: -50,
    lowLowLimit: -90,
  });
  alarm.setEnabledState(true);
  keepRetainWhileActive(alarm);

  // An object raising an event every second.
  const events = namespace.addObject({
    organizedBy: objects, nodeId: "s=Events", browseName: "Events", notifierOf: serverObject, eventNotifier: 1,
  });
  let eventCount = 0;
  timers.push(setInterval(() => {
    ++eventCount;
    events.raiseEvent("BaseEventType", {
      message: { dataType: DataType.LocalizedText, value: { text: `tick ${eventCount}` } },
      severity: { dataType: DataType.UInt16, value: 100 + (eventCount % 10) * 10 },
    });
  }, 1000));

  // A ConditionRefresh raises its RefreshStart/RefreshEnd bracket on the
  // Server object only, so a client whose event items watch Alarms or
  // Events would wait for ever for the end of its refresh: every notifier
  // of the server gets the bracket as well, as OPC UA servers send it to
  // each event item of the refreshed subscription.
  const refreshBracket = [
    addressSpace.findEventType("RefreshStartEventType").nodeId,
    addressSpace.findEventType("RefreshEndEventType").nodeId,
  ];
  const emitOnServer = serverObject.emit.bind(serverObject);
  serverObject.emit = (name, eventData, ...rest) => {
    const emitted = emitOnServer(name, eventData, ...rest);
    const eventType = name === "event" && eventData && eventData.eventType ? eventData.eventType.value : null;
    if (!options.serverOnlyRefreshMarkers && eventType &&
        refreshBracket.some((id) => id.toString() === eventType.toString())) {
      for (const notifier of [alarms, events])
        notifier.emit("event", eventData);
    }
    return emitted;
  };

  if (options.filterRefreshMarkers) filterRefreshBracket(refreshBracket);

  // Divide(Int32 dividend, Int32 divisor) -> (Int32 quotient, Int32 remainder).
  const methods = namespace.addObject({ organizedBy: objects, nodeId: "s=Methods", browseName: "Methods" });
  const divide = namespace.addMethod(methods, {
    nodeId: "s=Methods.Divide",
    browseName: "Divide",
    inputArguments: [
      { name: "dividend", dataType: DataType.Int32, description: "number to divide" },
      { name: "divisor", dataType: DataType.Int32, description: "not 0" },
    ],
    outputArguments: [
      { name: "quotient", dataType: DataType.Int32, description: "truncated toward 0" },
      { name: "remainder", dataType: DataType.Int32, description: "sign of the dividend" },
    ],
  });
  divide.bindMethod(async (inputArguments, _context) => {
    const [a, b] = inputArguments.map((v) => v.value);
    if (b === 0) return { statusCode: StatusCodes.BadInvalidArgument };
    return {
      statusCode: StatusCodes.Good,
      outputArguments: [
        { dataType: DataType.Int32, value: Math.trunc(a / b) },
        { dataType: DataType.Int32, value: a % b },
      ],
    };
  });

  // A folder big enough that browsing it takes continuation points.
  const many = folder("Many");
  for (let i = 0; i < 2000; ++i) {
    const name = `Item${String(i).padStart(4, "0")}`;
    namespace.addVariable({
      componentOf: many,
      nodeId: `s=Many.${name}`,
      browseName: name,
      dataType: "Int32",
      accessLevel: "CurrentRead",
      userAccessLevel: "CurrentRead",
      value: { dataType: DataType.Int32, value: i },
    });
  }

  addAddressingNodes(namespace, folder);
  addObjectLayout(namespace, folder("Plant"));
  addOddNames(namespace, folder("Names"));
  addLongIds(namespace, folder("LongIds"));
  const tankInput = addOwnEventTypes(addressSpace, namespace, alarms);
  burstTankAlarm = addAlarmBurst(namespace, methods, tankInput);
  addBranchingAlarm(namespace, alarms);
  // ConditionRefresh and the other condition methods answer clients.
  addressSpace.installAlarmsAndConditionsService();
  // Tests see which methods a client called, on what, with which arguments.
  // The next refusedRefreshes ConditionRefresh and ConditionRefresh2 calls
  // fail with BadInternalError ("refuse-refresh N"). With "slow-calls MS"
  // every method runs, and is answered, MS ms after its call came.
  addressSpace.addMethodCallInterceptor(async (context, object, method, args) => {
    const shown = (a) => `${DataType[a.dataType]}:${Buffer.isBuffer(a.value) ? a.value.toString("hex") : a.value}`;
    const objectId = object && object.nodeId ? object.nodeId.toString() : "-";
    process.stdout.write(`call ${objectId} ${method.nodeId.toString()}${args.map((a) => ` ${shown(a)}`).join("")}\n`);
    if (slowCallsMs > 0) await sleep(slowCallsMs);
    const refresh = method.nodeId.namespace === 0 && [3875, 12912].includes(method.nodeId.value);
    if (refresh && refusedRefreshes > 0) {
      --refusedRefreshes;
      process.stdout.write("refused the refresh with BadInternalError\n");
      return StatusCodes.BadInternalError;
    }
    return StatusCodes.Good;
  });

  // How many subscriptions the server holds, for tests that check a client
  // deleted its own.
  namespace.addVariable({
    organizedBy: objects,
    nodeId: "s=Peer.SubscriptionCount",
    browseName: "SubscriptionCount",
    dataType: "UInt32",
    accessLevel: "CurrentRead",
    userAccessLevel: "CurrentRead",
    minimumSamplingInterval: 100,
    value: { get: () => new Variant({ dataType: DataType.UInt32, value: server.currentSubscriptionCount }) },
  });
  // The number of the last tick Events raised, for tests that show a client
  // got no tick raised after some moment: a tick raised later is known to
  // have come and gone.
  namespace.addVariable({
    organizedBy: objects,
    nodeId: "s=Peer.EventCount",
    browseName: "EventCount",
    dataType: "UInt32",
    accessLevel: "CurrentRead",
    userAccessLevel: "CurrentRead",
    minimumSamplingInterval: 100,
    value: { get: () => new Variant({ dataType: DataType.UInt32, value: eventCount }) },
  });
}

// node-opcua lets the RefreshStart/RefreshEnd bracket pass every where
// clause, as OPC 10000-9 4.5 says; servers that apply the where clause to
// every event drop it unless the clause lets those types through. With
// --filter-refresh-markers the peer is such a server.
function filterRefreshBracket(refreshBracket) {
  const { MonitoredItem, checkFilter, FilterContextOnAddressSpace, SessionContext } = opcua;
  const onEvent = MonitoredItem.prototype._on_opcua_event;
  MonitoredItem.prototype._on_opcua_event = function (eventData) {
    const eventType = eventData && eventData.eventType ? eventData.eventType.value : null;
    const whereClause = this.filter && this.filter.whereClause;
    if (eventType && refreshBracket.some((id) => id.toString() === eventType.toString()) &&
        whereClause && whereClause.elements && whereClause.elements.length > 0 &&
        !checkFilter(new FilterContextOnAddressSpace(SessionContext.defaultContext, eventData), whereClause)) {
      process.stdout.write(`refresh marker filtered out: ${eventType.toString()}\n`);
      return;
    }
    return onEvent.call(this, eventData);
  };
}

// Event types of the peer's own below the standard ones, in a namespace of
// their own (URI TYPES_URI), as servers define them: two with numeric ids, one
// below the other, and one with a string id. An alarm of the first watches a
// writable Double that the tests drive across its limits.
const TYPES_URI = "urn:pexol:test-peer:types";

function addOwnEventTypes(addressSpace, namespace, alarms) {
  const types = addressSpace.registerNamespace(TYPES_URI);
  const tankAlarmType = types.addEventType({
    nodeId: "i=5001", browseName: "TankLevelAlarmType", subtypeOf: "ExclusiveLimitAlarmType", isAbstract: false,
  });
  types.addEventType({
    nodeId: "i=5002", browseName: "TankOverflowAlarmType", subtypeOf: tankAlarmType, isAbstract: false,
  });
  types.addEventType({
    nodeId: "s=NamedAlarmType", browseName: "NamedAlarmType", subtypeOf: "ExclusiveLimitAlarmType", isAbstract: false,
  });

  const { input, alarm } = addInputAlarm(namespace, alarms, "Tank", tankAlarmType);
  keepRetainWhileActive(alarm);
  return input;
}

// A writable Double Alarms.<name>Input, 0 at the start, and the enabled
// exclusive limit alarm Alarms.<name> of `type` on it, with the limits of
// Alarms.Level.
function addInputAlarm(namespace, alarms, name, type) {
  const input = namespace.addVariable({
    componentOf: alarms,
    eventSourceOf: alarms,
    nodeId: `s=Alarms.${name}Input`,
    browseName: `${name}Input`,
    dataType: "Double",
    accessLevel: "CurrentRead | CurrentWrite",
    userAccessLevel: "CurrentRead | CurrentWrite",
    value: { dataType: DataType.Double, value: 0 },
  });
  const alarm = namespace.instantiateExclusiveLimitAlarm(type, {
    componentOf: alarms,
    nodeId: `s=Alarms.${name}`,
    browseName: name,
    conditionSource: input,
    inputNode: input,
    highHighLimit: 90,
    highLimit: 50,
    lowLimit: -50,
    lowLowLimit: -90,
  });
  alarm.setEnabledState(true);
  return { input, alarm };
}

// An exclusive limit alarm left as node-opcua makes it, driven by writing its
// input: going inactive before anyone acknowledged it, it keeps the
// activation to acknowledge in a branch of its own and sends the condition
// itself inactive and acknowledged; acknowledged, the branch is deleted.
function addBranchingAlarm(namespace, alarms) {
  addInputAlarm(namespace, alarms, "Pressure", "ExclusiveLimitAlarmType");
}

// node-opcua clears a condition's Retain with every acknowledgement, also
// while the alarm is still active, so a ConditionRefresh would leave out an
// active alarm once it was acknowledged. An active alarm stays of interest
// to a client whatever its acknowledgement: it keeps its Retain then. A
// branch is a former state, active as it was then: acknowledged, it is done
// with and deleted, as node-opcua does.
function keepRetainWhileActive(alarm) {
  const acknowledgeBranch = alarm._acknowledge_branch.bind(alarm);
  alarm._acknowledge_branch = (conditionEventId, comment, branch, message) => {
    const setRetain = branch.setRetain;
    const current = branch === alarm.currentBranch();
    branch.setRetain = (retain) => setRetain.call(branch, retain || (current && branch.getActiveState()));
    try {
      return acknowledgeBranch(conditionEventId, comment, branch, message);
    } finally {
      branch.setRetain = setRetain;
    }
  };
}

// AlarmBurst(UInt32 n): drives the tank alarm's input through n changes,
// active (above its high limit) and inactive by turns, starting with the
// opposite of the alarm's state, as fast as the server goes, and answers at
// once. Every change of the peer's life has a serial number: an active
// value is 50 + serial/1000 (its message, "Condition is 50.007 and state is
// High", carries the number), so that a client can tell a lost, doubled or
// reordered change; an inactive value is 0. The changes are made in slices
// that let the server publish between them; a burst still running when
// another is asked is stopped where it is. AlarmPaced(UInt32 n, UInt32
// perSecond) makes the same changes at a steady pace: slices of a tenth of
// a second's changes, each when its time has come.
function addAlarmBurst(namespace, methods, input) {
  const add = (name, inputArguments) => namespace.addMethod(methods, {
    nodeId: `s=Methods.${name}`, browseName: name, inputArguments, outputArguments: [],
  });
  const n = { name: "n", dataType: DataType.UInt32, description: "changes of the alarm's state" };
  const burst = add("AlarmBurst", [n]);
  const paced = add("AlarmPaced", [n, { name: "perSecond", dataType: DataType.UInt32, description: "changes a second" }]);
  let running = 0;
  let serial = 0;
  const start = (count, perSecond) => {
    const id = ++running;
    const slice = perSecond > 0 ? Math.max(1, Math.round(perSecond / 10)) : 100;
    const began = Date.now();
    let done = 0;
    const step = () => {
      if (id !== running) return;
      for (const end = Math.min(count, done + slice); done < end; ++done) {
        const active = !(input.readValue().value.value > 50);
        // The numbers stay below the high-high limit of 90.
        const value = active ? 50 + (++serial % 39000 || 39000) / 1000 : (++serial, 0);
        input.setValueFromSource({ dataType: DataType.Double, value }, StatusCodes.Good);
      }
      if (done >= count) return;
      if (perSecond > 0) setTimeout(step, Math.max(0, began + (done * 1000) / perSecond - Date.now()));
      else setImmediate(step);
    };
    setImmediate(step);
    return { statusCode: StatusCodes.Good, outputArguments: [] };
  };
  burst.bindMethod(async (inputArguments, _context) => start(inputArguments[0].value, 0));
  paced.bindMethod(async (inputArguments, _context) => start(inputArguments[0].value, inputArguments[1].value));
  return (count) => start(count, 0);
}

// The tank alarm's burst, for the "burst N" command.
let burstTankAlarm = null;
// ConditionRefresh calls still to refuse, for the "refuse-refresh N" command.
let refusedRefreshes = 0;
// How late method calls run and are answered, for the "slow-calls MS" command.
let slowCallsMs = 0;
// The Publish requests the server received ("publish-count").
let publishCount = 0;
// CreateSubscription calls still to refuse ("refuse-subscriptions N").
let refusedSubscriptions = 0;
// CreateMonitoredItems calls whose every item is still to refuse
// ("refuse-items N").
let refusedItemCalls = 0;
// "refuse-republish": every Republish is answered BadServiceUnsupported.
let refusingRepublish = false;
let republishCount = 0;
// "reuse-ids": the ids of subscriptions ended since, for the next made.
let reusingIds = false;
const freedIds = [];
let highestId = 0;
// "late-keepalives P": keep-alives sent P % late, on subscriptions made since.
let keepAlivesLatePercent = 0;
// Subscriptions still to end as soon as they are made ("end-when-made N"),
// and how.
let subscriptionsToEndWhenMade = 0;
let endWhenMade = null;

// --event-queue N: an event item's queue holds N events. One more drops the
// newest (korvex asks DiscardOldest false) or the oldest, and the queue's
// last or first place becomes an EventQueueOverflowEvent until the queue is
// sent; open62541 sends that event with one field, its type's NodeId, and
// so does the peer.
function limitEventQueues(limit) {
  const { MonitoredItem } = opcua;
  const overflowType = resolveNodeId("i=3035");
  const isOverflow = (notification) => notification.$overflow === true;
  MonitoredItem.prototype._enqueue_event = function enqueueEvent(eventFields) {
    const queue = this.queue;
    const notification = this._makeEventFieldList(eventFields);
    if (queue.length < limit) {
      queue.push(notification);
      return;
    }
    this.overflow = true;
    const overflow = this._makeEventFieldList([new Variant({ dataType: DataType.NodeId, value: overflowType })]);
    overflow.$overflow = true;
    if (this.discardOldest) {
      if (isOverflow(queue[0])) queue.splice(1, 1);
      else queue.splice(0, 2, overflow);
      queue.push(notification);
    } else if (!isOverflow(queue[queue.length - 1])) {
      queue[queue.length - 1] = overflow;
    }
  };
}

// Ids a channel must take whole, and a variable only a logged-in user may
// write.
function addAddressingNodes(namespace, folder) {
  const addressing = folder("Addressing");
  const add = (id, dataType, value, access) =>
    namespace.addVariable({
      componentOf: addressing,
      nodeId: `s=${id}`,
      browseName: id.replace(/[^A-Za-z0-9.]/g, "_"),
      dataType,
      accessLevel: access,
      userAccessLevel: access,
      value: { dataType: DataType[dataType], value },
    });
  // A string id that reads like a namespace and a second id.
  add("ns=9;s=fake", "Double", 9.5, "CurrentRead");
  add('Addressing.semi;colon "quoted"', "Int32", 77, "CurrentRead");
  // The number 0 outside namespace 0: a node like any other, not the null
  // node id.
  namespace.addVariable({
    componentOf: addressing,
    nodeId: resolveNodeId(`ns=${namespace.index};i=0`),
    browseName: "Zero",
    dataType: "Int32",
    accessLevel: "CurrentRead",
    userAccessLevel: "CurrentRead",
    value: { dataType: DataType.Int32, value: -17 },
  });
  const userWrite = add("Addressing.UserWrite", "Int32", 5, "CurrentRead | CurrentWrite");
  const userWritable = userWrite.isUserWritable.bind(userWrite);
  userWrite.isUserWritable = (context) => {
    const token = context && context.session && context.session.userIdentityToken;
    return !!(token && token.userName) && userWritable(context);
  };
}

// Variables whose browse and display names hold the characters a line of
// text cannot (a line break, a carriage return, a tab, a NUL), as OPC UA
// strings may, beside one plain name and one whose display name is empty
// (its browse name is not).
function addOddNames(namespace, namesFolder) {
  const members = [
    ["s=Names.LineBreak", "Line\nBreak", 1],
    ["s=Names.CarriageReturn", "Carriage\rReturn", 2],
    ["s=Names.Tab", "Tab\tName", 3],
    ["s=Names.Nul", "Nul\u0000Name", 4],
    ["s=Names.Plain", "Plain", 5],
    ["s=Names.NoDisplayName", "Unlabelled", 6],
  ];
  for (const [nodeId, name, value] of members) {
    const variable = namespace.addVariable({
      organizedBy: namesFolder,
      nodeId,
      browseName: name,
      displayName: name,
      dataType: "Int32",
      accessLevel: "CurrentRead",
      userAccessLevel: "CurrentRead",
      value: { dataType: DataType.Int32, value },
    });
    if (nodeId === "s=Names.NoDisplayName") variable.setDisplayName({ text: "" });
  }
}

// Variables whose string ids lie at and just beyond the longest identifier
// a tag address holds, 254 UTF-16 units: in letters, and in emoji, each of
// which counts two units (one character beyond the Basic Multilingual
// Plane).
function addLongIds(namespace, longIdsFolder) {
  const emoji = "\u{1F600}";
  const members = [
    ["A".repeat(254), "Letters254", 1],
    ["B".repeat(255), "Letters255", 2],
    [emoji.repeat(127), "Emoji127", 3],
    [emoji.repeat(128), "Emoji128", 4],
  ];
  // The two too long ones once more in a folder of their own: a folder
  // that has nothing else.
  const tooLong = namespace.addFolder(longIdsFolder, { nodeId: "s=LongIds.TooLong", browseName: "TooLong" });
  for (const [id, name, value] of members) {
    const variable = namespace.addVariable({
      organizedBy: longIdsFolder,
      nodeId: `s=${id}`,
      browseName: name,
      dataType: "Int32",
      accessLevel: "CurrentRead",
      userAccessLevel: "CurrentRead",
      value: { dataType: DataType.Int32, value },
    });
    if (value % 2 === 0) tooLong.addReference({ referenceType: "Organizes", nodeId: variable });
  }
}

// The layout most servers have: variables held by an object (not a folder),
// with string ids a tag address must carry as they are (blanks, ';', "ns="
// inside, non-ASCII).
function addObjectLayout(namespace, plantFolder) {
  const boiler = namespace.addObject({ organizedBy: plantFolder, nodeId: "s=Plant.Boiler 1", browseName: "Boiler 1" });
  const members = [
    ["s=Plant.Boiler 1.Drum Level", "Drum Level", "Double", 42.5],
    ["s=Plant.Boiler 1;Pressure", "Pressure", "Float", 1.25],
    ["s=Plant.Boiler 1.Température", "Température", "Int32", -21],
    ["s=Plant.Boiler 1.ns=9;s=Setpoint", "Setpoint", "UInt16", 7],
  ];
  for (const [nodeId, browseName, typeName, value] of members) {
    namespace.addVariable({
      componentOf: boiler,
      nodeId,
      browseName,
      dataType: typeName,
      accessLevel: "CurrentRead",
      userAccessLevel: "CurrentRead",
      value: { dataType: DataType[typeName], value },
    });
  }

  // An object whose variables are mostly of kinds the import makes no tag
  // of: a long array, a matrix, an empty array and scalars of types without
  // a host type, beside one plain value.
  const recorder = namespace.addObject({ organizedBy: plantFolder, nodeId: "s=Plant.Recorder", browseName: "Recorder" });
  const trend = Float64Array.from({ length: 10000 }, (_, i) => i / 4);
  const recorded = [
    ["Speed", "Double", { dataType: DataType.Double, value: 12.5 }, -1, undefined],
    ["Trend", "Double", { dataType: DataType.Double, arrayType: VariantArrayType.Array, value: trend }, 1, [0]],
    ["Grid", "Int32", { dataType: DataType.Int32, arrayType: VariantArrayType.Matrix, dimensions: [2, 3], value: [1, 2, 3, 4, 5, 6] }, 2, [2, 3]],
    ["Empty", "Double", { dataType: DataType.Double, arrayType: VariantArrayType.Array, value: new Float64Array(0) }, 1, [0]],
    ["Label", "LocalizedText", { dataType: DataType.LocalizedText, value: new LocalizedText({ locale: "en", text: "Line 4" }) }, -1, undefined],
    ["Batch", "Guid", { dataType: DataType.Guid, value: "72962B91-FA75-4AE6-8D28-B404DC7DAF63" }, -1, undefined],
    ["Count", "Int64", { dataType: DataType.Int64, arrayType: VariantArrayType.Scalar, value: [0, 4711] }, -1, undefined],
    ["Span", "Range", { dataType: DataType.ExtensionObject, value: makeRange(0, 100) }, -1, undefined],
  ];
  for (const [browseName, typeName, value, valueRank, arrayDimensions] of recorded) {
    namespace.addVariable({
      componentOf: recorder,
      nodeId: `s=Plant.Recorder.${browseName}`,
      browseName,
      dataType: typeName,
      valueRank,
      arrayDimensions,
      accessLevel: "CurrentRead",
      userAccessLevel: "CurrentRead",
      value: new Variant(value),
    });
  }
  // A structure of this server's own, not among the standard's types.
  const pumpSettings = namespace.createDataType({
    nodeId: "s=PumpSettings", browseName: "PumpSettings", isAbstract: false, subtypeOf: "Structure",
  });
  namespace.addVariable({
    componentOf: recorder,
    nodeId: "s=Plant.Recorder.Settings",
    browseName: "Settings",
    dataType: pumpSettings,
    accessLevel: "CurrentRead",
    userAccessLevel: "CurrentRead",
  });
}

// ---------------------------------------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.unref();
    probe.once("error", reject);
    probe.listen(0, listenAddress, () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function certificateFileOf(pkiDir) {
  return path.join(pkiDir, "own", "certs", "certificate.pem");
}

// The certificate names 127.0.0.1 and the listening address (clients check the endpoint host against
// it) and the application URI. One made for another application name, or
// without that address, is replaced; the key is kept, which is the slow part.
function keepCertificateOnlyIfItFits(pkiDir) {
  const certificateFile = certificateFileOf(pkiDir);
  if (!fs.existsSync(certificateFile)) return;
  try {
    const { exploreCertificate, readCertificate } = require("node-opcua-crypto");
    const altName = exploreCertificate(readCertificate(certificateFile)).tbsCertificate.extensions?.subjectAltName;
    const hex = (address) => address.split(".").map((b) => Number(b).toString(16).padStart(2, "0")).join("");
    const fits = altName?.uniformResourceIdentifier?.includes(certificateUri) &&
      [HOST, listenAddress].every((address) => altName?.iPAddress?.includes(hex(address)));
    if (!fits) fs.rmSync(certificateFile);
  } catch {
    fs.rmSync(certificateFile, { force: true });
  }
}

async function makeCertificate(certificateManager, pkiDir) {
  await certificateManager.initialize();
  keepCertificateOnlyIfItFits(pkiDir);
  const certificateFile = certificateFileOf(pkiDir);
  if (fs.existsSync(certificateFile)) return;
  await certificateManager.createSelfSignedCertificate({
    applicationUri: certificateUri,
    dns: [os.hostname(), "localhost"],
    ip: [...new Set([HOST, listenAddress])],
    outputFile: certificateFile,
    subject: `/CN=${options.appName}/O=Pexol`,
    startDate: new Date(Date.now() - 24 * 3600 * 1000),
    validity: 3650,
  });
}

async function startServer(port, pkiDir, timers) {
  const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: pkiDir,
    automaticallyAcceptUnknownCertificate: options.autoAccept,
    disableFileWatchers: true,
  });
  await makeCertificate(serverCertificateManager, pkiDir);
  const userCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(pkiDir, "user"),
    automaticallyAcceptUnknownCertificate: false,
    disableFileWatchers: true,
  });
  const server = new OPCUAServer({
    port,
    host: listenAddress,
    hostname: advertisedHost,
    resourcePath: "",
    serverCertificateManager,
    userCertificateManager,
    serverInfo: {
      applicationUri,
      productUri: "urn:pexol:test-peer",
      applicationName: { text: options.appName, locale: "en" },
    },
    buildInfo: { productName: "Pexol test peer", manufacturerName: "Pexol", softwareVersion: "1.0" },
    securityPolicies: [SecurityPolicy.None, SecurityPolicy.Basic256Sha256],
    securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
    allowAnonymous: options.logins !== "username",
    userManager: {
      isValidUser: (user, password) =>
        options.user !== null && user === options.user && password === options.password,
    },
    isAuditing: false,
    serverCapabilities: {
      maxBrowseContinuationPoints: 10,
      ...(options.maxSessions > 0 ? { maxSessions: options.maxSessions } : {}),
    },
  });
  await server.initialize();
  if (options.logins === "anonymous") {
    // node-opcua offers user-name login on every endpoint; a server that
    // knows no users offers anonymous access only.
    for (const endpoint of server.endpoints) {
      for (const description of endpoint.endpointDescriptions()) {
        description.userIdentityTokens = description.userIdentityTokens.filter(
          (token) => token.tokenType === opcua.UserTokenType.Anonymous,
        );
      }
    }
  }
  if (options.clearPasswords) {
    for (const endpoint of server.endpoints) {
      for (const description of endpoint.endpointDescriptions()) {
        if (description.securityMode !== MessageSecurityMode.None) continue;
        for (const token of description.userIdentityTokens || []) {
          if (token.tokenType === opcua.UserTokenType.UserName) token.securityPolicyUri = SecurityPolicy.None;
        }
      }
    }
  }
  buildAddressSpace(server, timers);
  // Every Publish request that reaches a session, counted for "publish-count".
  // --die-on-browse: the process ends at once, its connections cut, when a
  // Browse names the node, as a server that goes away mid-browse.
  if (options.dieOnBrowse) {
    const onBrowse = server._on_BrowseRequest.bind(server);
    server._on_BrowseRequest = (message, channel) => {
      const named = (message.request.nodesToBrowse || []).some((d) => d.nodeId.toString() === options.dieOnBrowse);
      if (named) {
        process.stdout.write(`dying on a browse of ${options.dieOnBrowse}\n`);
        process.kill(process.pid, "SIGKILL");
      }
      onBrowse(message, channel);
    };
  }
  const onPublish = server._on_PublishRequest.bind(server);
  server._on_PublishRequest = (message, channel) => {
    ++publishCount;
    onPublish(message, channel);
  };
  // Republish is optional: "refuse-republish" answers each one as a server
  // without it does, and every one is counted ("republish-count").
  const onRepublish = server._on_RepublishRequest.bind(server);
  server._on_RepublishRequest = (message, channel) => {
    ++republishCount;
    if (!refusingRepublish) return onRepublish(message, channel);
    channel.send_response(
      "MSG", new opcua.ServiceFault({ responseHeader: { serviceResult: StatusCodes.BadServiceUnsupported } }), message
    );
  };
  // The next refusedSubscriptions CreateSubscription calls fail with
  // BadTooManySubscriptions ("refuse-subscriptions N"), as a server whose
  // subscriptions are all taken.
  const onCreateSubscription = server._on_CreateSubscriptionRequest.bind(server);
  server._on_CreateSubscriptionRequest = (message, channel) => {
    if (refusedSubscriptions <= 0) return onCreateSubscription(message, channel);
    --refusedSubscriptions;
    process.stdout.write("refused a CreateSubscription with BadTooManySubscriptions\n");
    channel.send_response(
      "MSG", new opcua.ServiceFault({ responseHeader: { serviceResult: StatusCodes.BadTooManySubscriptions } }), message
    );
  };
  // The next refusedItemCalls CreateMonitoredItems calls refuse every item
  // with BadTooManyMonitoredItems, the call itself answered ("refuse-items
  // N"), as a server whose monitored items are all taken.
  const onCreateMonitoredItems = server._on_CreateMonitoredItemsRequest.bind(server);
  server._on_CreateMonitoredItemsRequest = (message, channel) => {
    if (refusedItemCalls <= 0) return onCreateMonitoredItems(message, channel);
    --refusedItemCalls;
    const count = (message.request.itemsToCreate || []).length;
    process.stdout.write(`refused ${count} items with BadTooManyMonitoredItems\n`);
    const results = Array.from({ length: count }, () => ({ statusCode: StatusCodes.BadTooManyMonitoredItems }));
    channel.send_response("MSG", new opcua.CreateMonitoredItemsResponse({ results }), message);
  };
  await server.start();
  return server;
}

function isAddressInUse(err) {
  return err && (err.code === "EADDRINUSE" || /EADDRINUSE|address already in use/i.test(String(err.message)));
}

async function main() {
  if (options.eventQueue > 0) limitEventQueues(options.eventQueue);
  if (options.hostName) {
    advertisedHost = os.hostname();
    listenAddress = (await require("dns").promises.lookup(advertisedHost, { family: 4 })).address;
  }
  const temporaryPki = options.pki === null;
  const pkiDir = temporaryPki ? fs.mkdtempSync(path.join(os.tmpdir(), "pexol-peer-pki-")) : options.pki;
  fs.mkdirSync(pkiDir, { recursive: true });

  const timers = [];
  let server = null;
  let stopping = false;

  const stop = async (code) => {
    if (stopping) return;
    stopping = true;
    // Never hang on the way out: a stuck shutdown still ends the process.
    setTimeout(() => process.exit(code), 3000).unref();
    for (const t of timers) clearInterval(t);
    try {
      if (server) await server.shutdown(0);
    } catch {
      // ending anyway
    }
    if (temporaryPki) fs.rmSync(pkiDir, { recursive: true, force: true });
    process.exit(code);
  };
  process.on("SIGTERM", () => stop(0));
  process.on("SIGINT", () => stop(0));
  process.on("SIGHUP", () => stop(0));
  process.stdin.on("end", () => stop(0));
  process.stdin.on("close", () => stop(0));
  process.stdin.on("error", () => stop(0));
  // "hang N" on standard input: the server answers nothing for N seconds,
  // its connections open, as a hung server; then, before it looks at
  // anything that came meanwhile, it ends the sessions whose time-out has
  // passed, as such a server does once it runs again.
  // "hold N": for N seconds the Publish requests that come are kept from
  // the sessions' publish engines, while the values go on changing and the
  // subscriptions queue their notifications, as a server whose answers are
  // held up on their way; then they are handed over in the order they came
  // and answered with what was queued, oldest first.
  const holdPublishes = (seconds) => {
    const held = [];
    const engines = Object.values(server.engine._sessions || {}).map((s) => s.publishEngine).filter((e) => e);
    for (const engine of engines)
      engine._on_PublishRequest = (request, callback) => held.push({ engine, request, callback });
    setTimeout(() => {
      for (const engine of engines) delete engine._on_PublishRequest;
      for (const { engine, request, callback } of held) engine._on_PublishRequest(request, callback);
      process.stdout.write(`released ${held.length} Publish requests after ${seconds} s\n`);
    }, seconds * 1000);
  };
  // "overflow N": the Alarms notifier raises N EventQueueOverflowEvents
  // (i=3035), as a server does once an event item's queue overflowed and it
  // dropped events: node-opcua's queues drop them without one.
  const raiseOverflow = (count) => {
    const alarms = server.engine.addressSpace.findNode("ns=1;s=Alarms");
    for (let i = 0; i < count; ++i)
      alarms.raiseEvent("EventQueueOverflowEventType", {
        message: { dataType: DataType.LocalizedText, value: { text: "Event queue overflow" } },
        severity: { dataType: DataType.UInt16, value: 1 },
      });
    process.stdout.write(`raised ${count} EventQueueOverflowEvent on Alarms\n`);
  };
  // "skip N": every subscription passes over its next N sequence numbers,
  // as a server whose message was lost on its way: the next message of each
  // is numbered N higher, and no Republish can bring the ones passed over.
  const skipSequenceNumbers = (count) => {
    const engines = Object.values(server.engine._sessions || {}).map((s) => s.publishEngine).filter((e) => e);
    const subscriptions = engines.flatMap((engine) => Object.values(engine._subscriptions || {}));
    for (const subscription of subscriptions)
      for (let i = 0; i < count; ++i) subscription._get_next_sequence_number();
    process.stdout.write(`skipped ${count} sequence numbers on ${subscriptions.length} subscriptions\n`);
  };
  // "lose-answers N": every subscription loses the next N Publish answers
  // that carry a message on their way, as on a broken wire: the client never
  // gets them, the requests they answered stay unanswered, and the server
  // keeps their messages for Republish (it lists them as available) until
  // the client acknowledges them. Keep-alives are not counted: they carry
  // nothing to ask for again.
  const answersToLose = new Map();
  const loseAnswers = (count) => {
    const engines = Object.values(server.engine._sessions || {}).map((s) => s.publishEngine).filter((e) => e);
    const subscriptions = engines.flatMap((engine) => Object.values(engine._subscriptions || {}));
    for (const subscription of subscriptions)
      answersToLose.set(subscription.id, (answersToLose.get(subscription.id) || 0) + count);
    for (const engine of engines) {
      if (engine.pexolLosing) continue;
      engine.pexolLosing = true;
      const send = engine._send_response_for_request.bind(engine);
      engine._send_response_for_request = (publishData, response) => {
        const message = response.notificationMessage;
        const left = answersToLose.get(response.subscriptionId) || 0;
        if (left > 0 && message && (message.notificationData || []).length > 0) {
          answersToLose.set(response.subscriptionId, left - 1);
          process.stdout.write(
            `lost the answer with message ${message.sequenceNumber} of subscription ${response.subscriptionId}\n`
          );
          return;
        }
        send(publishData, response);
      };
    }
    process.stdout.write(`losing the next ${count} Publish answers on ${subscriptions.length} subscriptions\n`);
  };
  // "end-subscriptions": every subscription of every session ends as when
  // its lifetime ran out (node-opcua's own expiry): its last message, a
  // StatusChangeNotification BadTimeout, goes with the next Publish, and
  // with none left a Publish is answered BadNoSubscription.
  const endSubscription = (subscription) => {
    if (reusingIds) freedIds.push(subscription.id);
    subscription.emit("expired");
    subscription._addNotificationMessage(new opcua.StatusChangeNotification({ status: StatusCodes.BadTimeout }));
    subscription.terminate();
  };
  const endSubscriptions = () => {
    const engines = Object.values(server.engine._sessions || {}).map((s) => s.publishEngine).filter((e) => e);
    const subscriptions = engines.flatMap((engine) => Object.values(engine._subscriptions || {}));
    for (const subscription of subscriptions) endSubscription(subscription);
    process.stdout.write(`ended ${subscriptions.length} subscriptions\n`);
  };
  // "end-when-made N": each of the next N subscriptions made ends as
  // "end-subscriptions" ends one as soon as its CreateSubscription answer
  // went out, while the client is still making it (its items, its
  // lifetime, its refresh).
  endWhenMade = (subscription) => {
    setImmediate(() => {
      if (subscription.state === opcua.SubscriptionState.CLOSED) return;
      endSubscription(subscription);
      process.stdout.write(`ended subscription ${subscription.id} as it was made\n`);
    });
  };
  // "end-silently MS": every subscription whose publishing interval is MS
  // ms is deleted as open62541 deletes one whose lifetime ran out while no
  // Publish request was queued: no StatusChangeNotification, its queued
  // notifications dropped, Republish finds it no more, and the Publish
  // requests go on being answered for the others (BadNoSubscription only
  // once none is left).
  const endSilently = (interval) => {
    const engines = Object.values(server.engine._sessions || {}).map((s) => s.publishEngine).filter((e) => e);
    const ended = engines
      .flatMap((engine) => Object.values(engine._subscriptions || {}))
      .filter((subscription) => subscription.publishingInterval === interval);
    for (const subscription of ended) {
      if (reusingIds) freedIds.push(subscription.id);
      subscription._pending_notifications.clear();
      subscription.terminate();
    }
    process.stdout.write(`ended silently ${ended.length} subscriptions\n`);
  };
  // "lose-all N": for N seconds every Publish answer, keep-alives and
  // faults included, is lost on its way, as on a wire that is cut: the
  // requests it answered stay unanswered for the client, and the server
  // keeps the messages for Republish until the client acknowledges them.
  let losingAllUntil = 0;
  let lostAll = 0;
  const loseAll = (seconds) => {
    const engines = Object.values(server.engine._sessions || {}).map((s) => s.publishEngine).filter((e) => e);
    const lostBefore = lostAll;
    for (const engine of engines) {
      if (engine.pexolLosingAll) continue;
      engine.pexolLosingAll = true;
      const send = engine._send_response_for_request.bind(engine);
      engine._send_response_for_request = (publishData, response) => {
        if (Date.now() < losingAllUntil) ++lostAll;
        else send(publishData, response);
      };
    }
    losingAllUntil = Date.now() + seconds * 1000;
    process.stdout.write(`losing every Publish answer for ${seconds} s\n`);
    setTimeout(() => process.stdout.write(`lost ${lostAll - lostBefore} Publish answers in ${seconds} s\n`), seconds * 1000);
  };
  let input = "";
  process.stdin.on("data", (chunk) => {
    input += chunk.toString();
    for (let end = input.indexOf("\n"); end >= 0; end = input.indexOf("\n")) {
      const line = input.slice(0, end).trim();
      input = input.slice(end + 1);
      const hold = /^hold (\d+(?:\.\d+)?)$/.exec(line);
      if (hold && server) holdPublishes(Number(hold[1]));
      const overflow = /^overflow (\d+)$/.exec(line);
      if (overflow && server) raiseOverflow(Number(overflow[1]));
      const skip = /^skip (\d+)$/.exec(line);
      if (skip && server) skipSequenceNumbers(Number(skip[1]));
      const lose = /^lose-answers (\d+)$/.exec(line);
      if (lose && server) loseAnswers(Number(lose[1]));
      if (line === "end-subscriptions" && server) endSubscriptions();
      const silently = /^end-silently (\d+)$/.exec(line);
      if (silently && server) endSilently(Number(silently[1]));
      const loseAllFor = /^lose-all (\d+(?:\.\d+)?)$/.exec(line);
      if (loseAllFor && server) loseAll(Number(loseAllFor[1]));
      const whenMade = /^end-when-made (\d+)$/.exec(line);
      if (whenMade) {
        subscriptionsToEndWhenMade = Number(whenMade[1]);
        process.stdout.write(`ending the next ${whenMade[1]} subscriptions as they are made\n`);
      }
      const refuseItems = /^refuse-items (\d+)$/.exec(line);
      if (refuseItems) {
        refusedItemCalls = Number(refuseItems[1]);
        process.stdout.write(`refusing every item of the next ${refuseItems[1]} CreateMonitoredItems calls\n`);
      }
      const refuseSubscriptions = /^refuse-subscriptions (\d+)$/.exec(line);
      if (refuseSubscriptions) {
        refusedSubscriptions = Number(refuseSubscriptions[1]);
        process.stdout.write(`refusing the next ${refuseSubscriptions[1]} CreateSubscription calls\n`);
      }
      if (line === "publish-count") process.stdout.write(`publish requests: ${publishCount}\n`);
      if (line === "session-count") process.stdout.write(`sessions: ${server ? server.currentSessionCount : 0}\n`);
      if (line === "republish-count") process.stdout.write(`republish requests: ${republishCount}\n`);
      if (line === "refuse-republish") {
        refusingRepublish = true;
        process.stdout.write("refusing every Republish with BadServiceUnsupported\n");
      }
      if (line === "reuse-ids") {
        reusingIds = true;
        process.stdout.write("giving the ids of ended subscriptions to new ones\n");
      }
      const late = /^late-keepalives (\d+)$/.exec(line);
      if (late && server) {
        keepAlivesLatePercent = Number(late[1]);
        const engines = Object.values(server.engine._sessions || {}).map((s) => s.publishEngine).filter((e) => e);
        const subscriptions = engines.flatMap((engine) => Object.values(engine._subscriptions || {}));
        for (const subscription of subscriptions) makeKeepAlivesLate(subscription);
        process.stdout.write(`keep-alives ${late[1]} % late on ${subscriptions.length} subscriptions\n`);
      }
      const refuse = /^refuse-refresh (\d+)$/.exec(line);
      if (refuse) {
        refusedRefreshes = Number(refuse[1]);
        process.stdout.write(`refusing the next ${refuse[1]} ConditionRefresh calls\n`);
      }
      const slow = /^slow-calls (\d+)$/.exec(line);
      if (slow) {
        slowCallsMs = Number(slow[1]);
        process.stdout.write(`answering method calls ${slow[1]} ms late\n`);
      }
      const burst = /^burst (\d+)$/.exec(line);
      if (burst && server && burstTankAlarm) {
        burstTankAlarm(Number(burst[1]));
        process.stdout.write(`bursting ${burst[1]} changes of Alarms.Tank\n`);
      }
      const hang = /^hang (\d+(?:\.\d+)?)$/.exec(line);
      if (!hang || !server) continue;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, Number(hang[1]) * 1000);
      const watchdogs = new Set(Object.values(server.engine._sessions || {}).map((s) => s._watchDog));
      for (const watchdog of watchdogs) if (watchdog) watchdog._visit_subscriber();
      process.stdout.write(`resumed after ${hang[1]} s\n`);
    }
  });
  process.stdin.resume();

  // Every subscription made is told before its answer goes out, so a test
  // can end it while the client is still making it.
  // The keep-alive count the client was told stays; the server's own
  // counts P % more publishing intervals before each keep-alive.
  const makeKeepAlivesLate = (subscription) => {
    const told = subscription.pexolToldKeepAliveCount || subscription.maxKeepAliveCount;
    subscription.pexolToldKeepAliveCount = told;
    subscription.maxKeepAliveCount = Math.round((told * (100 + keepAlivesLatePercent)) / 100);
  };
  const createSubscription = opcua.ServerSession.prototype.createSubscription;
  opcua.ServerSession.prototype.createSubscription = function createSubscriptionTold(request) {
    if (reusingIds && freedIds.length > 0) opcua.setNextSubscriptionId(freedIds.shift());
    const subscription = createSubscription.call(this, request);
    highestId = Math.max(highestId, subscription.id);
    if (reusingIds) opcua.setNextSubscriptionId(highestId + 1);
    if (keepAlivesLatePercent > 0) setImmediate(() => makeKeepAlivesLate(subscription));
    process.stdout.write(`made subscription ${subscription.id}: publishing interval ${subscription.publishingInterval} ms\n`);
    if (subscriptionsToEndWhenMade > 0 && endWhenMade) {
      --subscriptionsToEndWhenMade;
      endWhenMade(subscription);
    }
    return subscription;
  };
  // With port 0 a free port is picked; another process may take it before we
  // bind, so a clash means trying another. A fixed port may still be held by
  // a peer that is just ending: wait for it a little.
  for (let attempt = 1; ; ++attempt) {
    const port = options.port === 0 ? await freePort() : options.port;
    try {
      server = await startServer(port, pkiDir, timers);
      break;
    } catch (err) {
      for (const t of timers.splice(0)) clearInterval(t);
      if (!isAddressInUse(err) || attempt >= 20 || stopping) {
        process.stderr.write(`server.js: cannot start on ${listenAddress}:${port}: ${err.message}\n`);
        await stop(1);
        return;
      }
      await sleep(options.port === 0 ? 0 : 250);
    }
  }
  if (stopping) return;
  process.stdout.write(`ready ${server.getEndpointUrl()}\n`);
}

main().catch((err) => {
  process.stderr.write(`server.js: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
