#!/usr/bin/env node
// The workloads of UaWorkloadBench.cpp done by node-opcua: one array of
// 10,000 DataValues and one of 10,000 mixed Variants, each encoded into and
// decoded from one buffer. Prints one JSON line with the mean nanoseconds of
// one pass for each (or, with --only=KEY, for that one); with
// --write-bytes=DIR it writes the encoded arrays there (datavalue.bin,
// variant.bin) instead.
"use strict";

const fs = require("fs");
const path = require("path");
const { measure } = require("./node-measure");
const peer = process.env.PEXOL_PEER_DIR || path.join(__dirname, "..", "..", "tests", "peer");
const load = (name) => require(require.resolve(name, { paths: [peer] }));
const { encodeArray, decodeArray } = load("node-opcua-basic-types");
const { BinaryStream } = load("node-opcua-binary-stream");
const { DataValue, encodeDataValue, decodeDataValue } = load("node-opcua-data-value");
const { Variant, DataType, VariantArrayType, encodeVariant, decodeVariant } = load("node-opcua-variant");
const { StatusCodes } = load("node-opcua-status-code");

const kItems = 10000;
const kStart = Date.UTC(2023, 10, 14, 22, 13, 20);

const dataValues = [];
for (let i = 0; i < kItems; ++i) {
  dataValues.push(new DataValue({
    value: new Variant({ dataType: DataType.Double, value: 1000.0 + i * 0.25 }),
    statusCode: StatusCodes.Good,
    sourceTimestamp: new Date(kStart + i),
    serverTimestamp: new Date(kStart + i + 5),
  }));
}

const variants = [];
for (let i = 0; i < kItems; ++i) {
  switch (i % 5) {
    case 0: variants.push(new Variant({ dataType: DataType.Int32, value: i - 5000 })); break;
    case 1: variants.push(new Variant({ dataType: DataType.Double, value: i * 1.5 })); break;
    case 2: variants.push(new Variant({ dataType: DataType.String, value: "v" + String(i).padStart(16, "0") })); break;
    case 3: variants.push(new Variant({ dataType: DataType.Boolean, value: i % 2 === 1 })); break;
    default: {
      const floats = new Float32Array(10);
      for (let j = 0; j < 10; ++j) floats[j] = i + j * 0.25;
      variants.push(new Variant({ dataType: DataType.Float, arrayType: VariantArrayType.Array, value: floats }));
    }
  }
}

// One buffer serves every pass, as in the C++ benchmark.
const output = new BinaryStream(1 << 20);

function encoder(values, encodeOne) {
  return () => {
    output.length = 0;
    encodeArray(values, output, encodeOne);
    return output.buffer.subarray(0, output.length);
  };
}

const encodeDataValues = encoder(dataValues, encodeDataValue);
const encodeVariants = encoder(variants, encodeVariant);
const dataValueBytes = Buffer.from(encodeDataValues());
const variantBytes = Buffer.from(encodeVariants());

function decoder(bytes, decodeOne) {
  return () => {
    const items = decodeArray(new BinaryStream(bytes), decodeOne);
    if (items.length !== kItems) throw new Error("decode failed");
    return items;
  };
}

const writeOption = process.argv.find((a) => a.startsWith("--write-bytes="));
if (writeOption) {
  const dir = writeOption.slice("--write-bytes=".length);
  fs.writeFileSync(path.join(dir, "datavalue.bin"), dataValueBytes);
  fs.writeFileSync(path.join(dir, "variant.bin"), variantBytes);
  process.exit(0);
}

// --only=KEY measures that one figure (a process of its own for each, as
// compare.sh runs them); without it, all four.
const workloads = {
  datavalue_encode_ns: () => measure(encodeDataValues),
  datavalue_decode_ns: () => measure(decoder(dataValueBytes, decodeDataValue)),
  variant_encode_ns: () => measure(encodeVariants),
  variant_decode_ns: () => measure(decoder(variantBytes, decodeVariant)),
};
const onlyOption = process.argv.find((a) => a.startsWith("--only="));
const only = onlyOption ? onlyOption.slice("--only=".length) : null;
if (only !== null && !(only in workloads)) {
  console.error(`no workload ${only}; known: ${Object.keys(workloads).join(", ")}`);
  process.exit(2);
}
const figures = { items: kItems, datavalue_bytes: dataValueBytes.length, variant_bytes: variantBytes.length };
for (const [key, run] of Object.entries(workloads)) {
  if (only === null || only === key) figures[key] = run();
}
console.log(JSON.stringify(figures));
