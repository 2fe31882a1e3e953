#!/usr/bin/env node
// Encodes values with node-opcua's own binary encoders and prints the bytes
// as hex, one line per case, so that other implementations can compare.
//
// Usage: node encode.js '<json>'   or   echo '<json>' | node encode.js
// The JSON is one case or an array of cases. A case is
//   { "type": <name>, "value": <value> }
// where <name> is a built-in type (Boolean ... DiagnosticInfo, Variant,
// DataValue) or the name of a structure of node-opcua-types (RequestHeader,
// ServiceFault, ...), encoded as its bare body; with "extensionObject": true
// a structure is wrapped in an ExtensionObject.
//
// Values by type:
//   Boolean, SByte ... Double, StatusCode: a number (Int64/UInt64 as a
//     decimal string; Float/Double also "NaN", "Infinity", "-Infinity")
//   String, XmlElement: a string or null
//   ByteString: hex string or null
//   DateTime: milliseconds since 1970 (number) or null
//   Guid: "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
//   NodeId: "ns=1;i=5", "ns=2;s=text", "ns=1;g=<guid>", "ns=1;b=<base64>"
//   ExpandedNodeId: { "nodeId": <NodeId>, "namespaceUri": s, "serverIndex": n }
//   QualifiedName: { "namespaceIndex": n, "name": s }
//   LocalizedText: { "locale": s, "text": s }
//   DiagnosticInfo: { "symbolicId", "namespaceUri", "locale", "localizedText",
//     "additionalInfo", "innerStatusCode", "innerDiagnosticInfo": {...} }
//   ExtensionObject: null, { "typeId": <NodeId>, "body": hex } (binary body),
//     or { "type": <structure name>, "value": {...} } (encoded object body)
//   Variant: { "dataType": <built-in name>, "arrayType": "Scalar"|"Array"|
//     "Matrix", "value": <value or array of values>, "dimensions": [..] }
//   DataValue: { "value": <Variant>, "statusCode": n, "sourceTimestamp": ms,
//     "sourcePicoseconds": n, "serverTimestamp": ms, "serverPicoseconds": n }
//   structures: the constructor options of the node-opcua class; inside
//     them {"$date": ms}, {"$bytes": hex} and {"$statusCode": n} stand for
//     a Date, a Buffer and a StatusCode, {"$variant": <Variant>},
//     {"$dataValue": <DataValue>}, {"$diagnosticInfo": <DiagnosticInfo>} and
//     {"$expandedNodeId": <ExpandedNodeId>}
//     for values written as above, and {"$type": <structure name>,
//     "value": {...}} for a structure held as an extension object.
// A case that cannot be encoded prints "error: <message>".

"use strict";

const basic = require("node-opcua-basic-types");
const { BinaryStream } = require("node-opcua-binary-stream");
const dataModel = require("node-opcua-data-model");
const { ExtensionObject, OpaqueStructure, encodeExtensionObject } = require("node-opcua-extension-object");
const { resolveNodeId, ExpandedNodeId, NodeIdType } = require("node-opcua-nodeid");
const { StatusCode } = require("node-opcua-status-code");
const { Variant, DataType, VariantArrayType, encodeVariant } = require("node-opcua-variant");
const { DataValue, encodeDataValue } = require("node-opcua-data-value");
const types = require("node-opcua-types");

function number(value) {
  if (value === "NaN") return NaN;
  if (value === "Infinity") return Infinity;
  if (value === "-Infinity") return -Infinity;
  return value;
}

function int64(value) {
  // node-opcua holds 64-bit integers as [high, low] 32-bit words.
  const big = BigInt.asUintN(64, BigInt(value));
  return [Number(big >> 32n), Number(big & 0xffffffffn)];
}

function date(ms) {
  return ms === null || ms === undefined ? null : new Date(ms);
}

function bytes(hex) {
  return hex === null || hex === undefined ? null : Buffer.from(hex, "hex");
}

function statusCode(value) {
  return StatusCode.makeStatusCode(value >>> 0);
}

function expandedNodeId(value) {
  const nodeId = resolveNodeId(value.nodeId);
  return new ExpandedNodeId(nodeId.identifierType, nodeId.value, nodeId.namespace, value.namespaceUri || null,
                            value.serverIndex || 0);
}

function diagnosticInfo(value) {
  if (value === null || value === undefined) return null;
  return new dataModel.DiagnosticInfo({
    symbolicId: value.symbolicId,
    namespaceURI: value.namespaceUri,
    locale: value.locale,
    localizedText: value.localizedText,
    additionalInfo: value.additionalInfo,
    innerStatusCode: value.innerStatusCode === undefined ? undefined : statusCode(value.innerStatusCode),
    innerDiagnosticInfo: diagnosticInfo(value.innerDiagnosticInfo),
  });
}

// Replaces the {"$date"}, {"$bytes"} and {"$statusCode"} markers inside
// structure options.
function revive(value) {
  if (Array.isArray(value)) return value.map(revive);
  if (value === null || typeof value !== "object") return value;
  if ("$date" in value) return date(value.$date);
  if ("$bytes" in value) return bytes(value.$bytes);
  if ("$statusCode" in value) return statusCode(value.$statusCode);
  if ("$variant" in value) return variant(value.$variant);
  if ("$dataValue" in value) return dataValue(value.$dataValue);
  if ("$diagnosticInfo" in value) return diagnosticInfo(value.$diagnosticInfo);
  if ("$expandedNodeId" in value) return expandedNodeId(value.$expandedNodeId);
  if ("$type" in value) return structure(value.$type, value.value);
  const out = {};
  for (const [key, item] of Object.entries(value)) out[key] = revive(item);
  return out;
}

function structure(name, value) {
  const Class = types[name];
  if (typeof Class !== "function") throw new Error(`unknown structure ${name}`);
  return new Class(revive(value || {}));
}

function extensionObject(value) {
  if (value === null || value === undefined) return null;
  if (value.type) return structure(value.type, value.value);
  return new OpaqueStructure(resolveNodeId(value.typeId), bytes(value.body));
}

// The value of a built-in type as node-opcua holds it.
function builtIn(type, value) {
  switch (type) {
    case "Int64":
    case "UInt64":
      return int64(value);
    case "Float":
    case "Double":
      return number(value);
    case "DateTime":
      return date(value);
    case "ByteString":
      return bytes(value);
    case "NodeId":
      return resolveNodeId(value);
    case "ExpandedNodeId":
      return expandedNodeId(value);
    case "StatusCode":
      return statusCode(value);
    case "QualifiedName":
      return new dataModel.QualifiedName(value);
    case "LocalizedText":
      return new dataModel.LocalizedText(value);
    case "DiagnosticInfo":
      return diagnosticInfo(value);
    case "ExtensionObject":
      return extensionObject(value);
    case "Variant":
      return variant(value);
    case "DataValue":
      return dataValue(value);
    default:
      return value;
  }
}

function variant(value) {
  const arrayType = VariantArrayType[value.arrayType || "Scalar"];
  const convert = (item) => builtIn(value.dataType, item);
  let content = value.value;
  if (arrayType !== VariantArrayType.Scalar) {
    content = content.map(convert);
    const typed = {
      Float: Float32Array, Double: Float64Array, SByte: Int8Array, Int16: Int16Array, Int32: Int32Array,
      Byte: Uint8Array, UInt16: Uint16Array, UInt32: Uint32Array,
    }[value.dataType];
    if (typed) content = typed.from(content);
  } else {
    content = convert(content);
  }
  return new Variant({ dataType: DataType[value.dataType], arrayType, value: content, dimensions: value.dimensions });
}

function dataValue(value) {
  return new DataValue({
    value: value.value ? variant(value.value) : undefined,
    statusCode: value.statusCode === undefined ? undefined : statusCode(value.statusCode),
    sourceTimestamp: date(value.sourceTimestamp),
    sourcePicoseconds: value.sourcePicoseconds || 0,
    serverTimestamp: date(value.serverTimestamp),
    serverPicoseconds: value.serverPicoseconds || 0,
  });
}

const writers = {
  Boolean: (v, s) => basic.encodeBoolean(v, s),
  SByte: (v, s) => basic.encodeSByte(v, s),
  Byte: (v, s) => basic.encodeByte(v, s),
  Int16: (v, s) => basic.encodeInt16(v, s),
  UInt16: (v, s) => basic.encodeUInt16(v, s),
  Int32: (v, s) => basic.encodeInt32(v, s),
  UInt32: (v, s) => basic.encodeUInt32(v, s),
  Int64: (v, s) => basic.encodeInt64(v, s),
  UInt64: (v, s) => basic.encodeUInt64(v, s),
  Float: (v, s) => basic.encodeFloat(v, s),
  Double: (v, s) => basic.encodeDouble(v, s),
  String: (v, s) => basic.encodeString(v, s),
  XmlElement: (v, s) => basic.encodeString(v, s),
  DateTime: (v, s) => basic.encodeDateTime(v, s),
  Guid: (v, s) => basic.encodeGuid(v, s),
  ByteString: (v, s) => basic.encodeByteString(v, s),
  NodeId: (v, s) => basic.encodeNodeId(v, s),
  ExpandedNodeId: (v, s) => basic.encodeExpandedNodeId(v, s),
  StatusCode: (v, s) => basic.encodeStatusCode(v, s),
  QualifiedName: (v, s) => dataModel.encodeQualifiedName(v, s),
  LocalizedText: (v, s) => dataModel.encodeLocalizedText(v, s),
  DiagnosticInfo: (v, s) => dataModel.encodeDiagnosticInfo(v, s),
  ExtensionObject: (v, s) => encodeExtensionObject(v, s),
  Variant: (v, s) => encodeVariant(v, s),
  DataValue: (v, s) => encodeDataValue(v, s),
};

function encodeCase(c) {
  const stream = new BinaryStream(1 << 20);
  const writer = writers[c.type];
  if (writer) {
    writer(builtIn(c.type, c.value), stream);
  } else if (c.extensionObject) {
    encodeExtensionObject(structure(c.type, c.value), stream);
  } else {
    structure(c.type, c.value).encode(stream);
  }
  return stream.buffer.subarray(0, stream.length).toString("hex");
}

function main(text) {
  const input = JSON.parse(text);
  const cases = Array.isArray(input) ? input : [input];
  const lines = cases.map((c) => {
    try {
      return encodeCase(c);
    } catch (error) {
      return `error: ${String(error.message || error).split("\n")[0]}`;
    }
  });
  process.stdout.write(lines.join("\n") + "\n");
}

if (process.argv.length > 2) {
  main(process.argv[2]);
} else {
  let text = "";
  process.stdin.setEncoding("utf8");
  process.stdin.on("data", (chunk) => (text += chunk));
  process.stdin.on("end", () => main(text));
}
