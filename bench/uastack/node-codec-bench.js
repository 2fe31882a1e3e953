#!/usr/bin/env node
// The work of UaStackCodecBench.cpp done by node-opcua's encoder: 10,000
// records of a NodeId, a DateTime, a Double and a StatusCode, encoded into
// and decoded from one buffer. Prints one JSON line with the mean time of
// one pass (10,000 records) in nanoseconds for each direction.
"use strict";

const path = require("path");
const { measure } = require("./node-measure");
const peer = process.env.PEXOL_PEER_DIR || path.join(__dirname, "..", "..", "tests", "peer");
const load = (name) => require(require.resolve(name, { paths: [peer] }));
const basic = load("node-opcua-basic-types");
const { BinaryStream } = load("node-opcua-binary-stream");
const { makeNodeId } = load("node-opcua-nodeid");
const { StatusCodes } = load("node-opcua-status-code");

const kRecords = 10000;
const records = [];
for (let i = 0; i < kRecords; ++i) {
  records.push({
    node: makeNodeId(100000 + i, 2),
    time: new Date(1700000000000 + i),
    value: i * 0.5,
    status: i % 7 === 0 ? StatusCodes.BadTimeout : StatusCodes.Good,
  });
}

// One buffer serves every pass, as in the C++ benchmark.
const output = new BinaryStream(kRecords * 32);

function encode() {
  const stream = output;
  stream.length = 0;
  for (const r of records) {
    basic.encodeNodeId(r.node, stream);
    basic.encodeDateTime(r.time, stream);
    basic.encodeDouble(r.value, stream);
    basic.encodeStatusCode(r.status, stream);
  }
  return stream.buffer.subarray(0, stream.length);
}

const encoded = Buffer.from(encode());

function decode() {
  const stream = new BinaryStream(encoded);
  let last;
  for (let i = 0; i < kRecords; ++i) {
    last = [basic.decodeNodeId(stream), basic.decodeDateTime(stream), basic.decodeDouble(stream),
            basic.decodeStatusCode(stream)];
  }
  return last;
}

console.log(JSON.stringify({ records: kRecords, bytes: encoded.length, encode_ns: measure(encode), decode_ns: measure(decode) }));
