#!/usr/bin/env node
"use strict";
// Prints the EventFilter that node-opcua's client builds for an alarm
// subscription (constructEventFilter with the standard fields, the
// ConditionId and an OfType AlarmConditionType where clause), as the
// ExtensionObject a monitored item's parameters carry:
//   filter: <hex>
// and, for the reader, each select clause as "select <i>: <type> <path>
// <attribute>" and each where-clause element as "where <i>: <operator>".

const { constructEventFilter, ofType } = require("../opcua");
const { BinaryStream } = require("node-opcua-binary-stream");
const { encodeExtensionObject } = require("node-opcua-extension-object");

const fields = ["EventId", "EventType", "SourceNode", "SourceName", "Time", "ReceiveTime", "Message", "Severity",
                "ConditionId"];
const filter = constructEventFilter(fields, ofType("AlarmConditionType"));

const stream = new BinaryStream(1 << 16);
encodeExtensionObject(filter, stream);
process.stdout.write(`filter: ${stream.buffer.subarray(0, stream.length).toString("hex")}\n`);
filter.selectClauses.forEach((clause, i) => {
  const path = (clause.browsePath || []).map((name) => name.name).join("/");
  process.stdout.write(`select ${i}: ${clause.typeDefinitionId.toString()} ${path} ${clause.attributeId}\n`);
});
filter.whereClause.elements.forEach((element, i) => {
  process.stdout.write(`where ${i}: ${element.filterOperator}\n`);
});
