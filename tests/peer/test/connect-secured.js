#!/usr/bin/env node
"use strict";
// node-opcua's client opens a Basic256Sha256 channel to a server and asks it
// for its endpoints over that channel. The server's certificate must be in
// the client's trust list: --trust FILE puts a DER certificate there first.
// Exits 0 when the secured exchange worked, 1 otherwise (with the reason).
//
//   node connect-secured.js --url URL --mode Sign|SignAndEncrypt --pki DIR [--trust FILE]

const fs = require("fs");
const path = require("path");

const {
  OPCUAClient, OPCUACertificateManager, MessageSecurityMode, SecurityPolicy,
} = require("../opcua");

function parseArgs(argv) {
  const options = { url: null, mode: "SignAndEncrypt", pki: null, trust: null };
  for (let i = 0; i < argv.length; ++i) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case "--url": options.url = value; ++i; break;
      case "--mode": options.mode = value; ++i; break;
      case "--pki": options.pki = path.resolve(value); ++i; break;
      case "--trust": options.trust = value; ++i; break;
      default:
        process.stderr.write(`unknown option ${argv[i]}\n`);
        process.exit(2);
    }
  }
  if (!options.url || !options.pki || !(options.mode in MessageSecurityMode)) {
    process.stderr.write("usage: connect-secured.js --url URL --mode Sign|SignAndEncrypt --pki DIR [--trust FILE]\n");
    process.exit(2);
  }
  return options;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const certificateManager = new OPCUACertificateManager({
    rootFolder: options.pki,
    automaticallyAcceptUnknownCertificate: false,
    disableFileWatchers: true,
  });
  await certificateManager.initialize();
  if (options.trust) await certificateManager.trustCertificate(fs.readFileSync(options.trust));

  const client = OPCUAClient.create({
    applicationName: "PexolNodeCheck",
    applicationUri: "urn:PexolNodeCheck",
    securityMode: MessageSecurityMode[options.mode],
    securityPolicy: SecurityPolicy.Basic256Sha256,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0, initialDelay: 100 },
    clientCertificateManager: certificateManager,
  });
  try {
    await client.connect(options.url);
    const endpoints = await client.getEndpoints();
    if (endpoints.length === 0) throw new Error("no endpoints over the secured channel");
    await client.disconnect();
    process.stdout.write(`secured exchange done (${options.mode})\n`);
    return 0;
  } catch (error) {
    process.stdout.write(`refused: ${error.message}\n`);
    try { await client.disconnect(); } catch (_) { /* already closed */ }
    return 1;
  }
}

main().then((code) => process.exit(code), (error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
