#!/usr/bin/env node
"use strict";
// Reads one node's value with node-opcua's own client and prints it:
//   node read-value.js <endpointUrl> <nodeId>
// Exits 0 when the read was Good.

const { OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy } = require("../opcua");

async function main() {
  const [url, nodeId] = process.argv.slice(2);
  if (!url || !nodeId) {
    process.stderr.write("usage: read-value.js <endpointUrl> <nodeId>\n");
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
  const value = await session.read({ nodeId, attributeId: AttributeIds.Value });
  process.stdout.write(`status ${value.statusCode.name} value ${value.value.value}\n`);
  await session.close();
  await client.disconnect();
  process.exit(value.statusCode.value === 0 ? 0 : 1);
}

main().catch((err) => {
  process.stderr.write(`read-value.js: ${err.message}\n`);
  process.exit(1);
});
