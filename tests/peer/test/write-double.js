#!/usr/bin/env node
"use strict";
// Writes one Double with node-opcua's own client, as an operator would move
// a process value:
//   node write-double.js <endpointUrl> <nodeId> <value>
// Exits 0 when the write was Good.

const { OPCUAClient, DataType, MessageSecurityMode, SecurityPolicy } = require("../opcua");

async function main() {
  const [url, nodeId, text] = process.argv.slice(2);
  if (!url || !nodeId || text === undefined || Number.isNaN(Number(text))) {
    process.stderr.write("usage: write-double.js <endpointUrl> <nodeId> <value>\n");
    process.exit(2);
  }
  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 2, initialDelay: 100, maxDelay: 500 },
  });
  await client.connect(url);
  const session = await client.createSession();
  const status = await session.write({
    nodeId,
    attributeId: 13,
    value: { value: { dataType: DataType.Double, value: Number(text) } },
  });
  process.stdout.write(`status: ${status.name}\n`);
  await session.close();
  await client.disconnect();
  process.exit(status.value === 0 ? 0 : 1);
}

main().catch((err) => {
  process.stderr.write(`write-double.js: ${err.message}\n`);
  process.exit(1);
});
