#!/usr/bin/env node
"use strict";
// Drives a server's session services with node-opcua's client over
// Basic256Sha256 SignAndEncrypt and prints one line per finding, for the
// test that started it to judge:
//   node server-session.js --url URL --pki DIR --export FILE
//     makes the client's certificate in DIR and writes it (DER) to FILE;
//   node server-session.js --url URL --pki DIR --trust FILE --user NAME
//       --password TEXT --node NODEID
//     trusts the server's certificate FILE (DER), then: a session as the
//     user (the client encrypts the password; this script checks the
//     server's signature over the client's certificate and nonce, which
//     node-opcua's client leaves unchecked), a read of NODEID, CloseSession and a read on the old
//     token; a session with a wrong password; an anonymous session.
// Exits 0 when it got through every step, whatever the server answered.

const crypto = require("crypto");
const fs = require("fs");
const path = require("path");

const {
  OPCUAClient, OPCUACertificateManager, MessageSecurityMode, SecurityPolicy, UserTokenType, AttributeIds, ReadRequest,
} = require("../opcua");

function say(key, value) {
  process.stdout.write(`${key}: ${value}\n`);
}

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i + 1 < argv.length; i += 2) options[argv[i].replace(/^--/, "")] = argv[i + 1];
  if (!options.url || !options.pki || (!options.export && !(options.trust && options.user && options.node))) {
    process.stderr.write("usage: server-session.js --url URL --pki DIR (--export FILE | --trust FILE --user NAME --password TEXT --node NODEID)\n");
    process.exit(2);
  }
  return options;
}

// The status a failed call reports, by its name in the error's text.
function statusOf(error) {
  const match = /Bad[A-Za-z]+/.exec(error && error.message ? error.message : String(error));
  return match ? match[0] : `error ${error && error.message}`;
}

async function makeClient(options) {
  const certificateManager = new OPCUACertificateManager({
    rootFolder: path.resolve(options.pki),
    automaticallyAcceptUnknownCertificate: false,
    disableFileWatchers: true,
  });
  await certificateManager.initialize();
  if (options.trust) await certificateManager.trustCertificate(fs.readFileSync(options.trust));
  return OPCUAClient.create({
    applicationName: "PexolSessionCheck",
    applicationUri: "urn:PexolSessionCheck",
    securityMode: MessageSecurityMode.SignAndEncrypt,
    securityPolicy: SecurityPolicy.Basic256Sha256,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0, initialDelay: 100 },
    clientCertificateManager: certificateManager,
  });
}

async function attempt(key, client, identity) {
  try {
    const session = await client.createSession(identity);
    say(key, "Good");
    return session;
  } catch (error) {
    say(key, statusOf(error));
    return null;
  }
}

// The session signature: the server signs our certificate and the nonce we
// sent in CreateSession with the key of the certificate it answered.
function signatureFinding(client, session) {
  const signature = session.serverSignature;
  if (!signature || !signature.signature || signature.signature.length === 0) return "none";
  const key = new crypto.X509Certificate(session.serverCertificate).publicKey;
  const data = Buffer.concat([client.getCertificate(), client.clientNonce]);
  const valid = crypto.verify("RSA-SHA256", data, key, signature.signature);
  return `${signature.algorithm} ${valid ? "valid" : "invalid"}`;
}

function transaction(client, request) {
  return new Promise((resolve) => {
    client.performMessageTransaction(request, (error, response) => {
      if (error) resolve(statusOf(error));
      else resolve(response.responseHeader.serviceResult.name);
    });
  });
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const client = await makeClient(options);
  if (options.export) {
    await client.createDefaultCertificate();
    fs.writeFileSync(options.export, client.getCertificate());
    say("exported", "yes");
    return 0;
  }
  await client.connect(options.url);
  const user = { type: UserTokenType.UserName, userName: options.user, password: options.password };
  const session = await attempt("session.user", client, user);
  if (session) {
    say("signature", signatureFinding(client, session));
    const values = await session.read([{ nodeId: options.node, attributeId: AttributeIds.Value }]);
    say("read", `${values[0].statusCode.name} ${values[0].value.value}`);
    const token = session.authenticationToken;
    await session.close(false);
    say("closed", "yes");
    const stale = new ReadRequest({
      requestHeader: { authenticationToken: token, timeoutHint: 5000 },
      nodesToRead: [{ nodeId: options.node, attributeId: AttributeIds.Value }],
    });
    say("read.closed", await transaction(client, stale));
  }
  const wrong = await attempt("session.wrongpassword", client, { ...user, password: `${options.password}-wrong` });
  if (wrong) await wrong.close();
  const anonymous = await attempt("session.anonymous", client, { type: UserTokenType.Anonymous });
  if (anonymous) await anonymous.close();
  await client.disconnect();
  say("done", "yes");
  return 0;
}

main().then((code) => process.exit(code), (error) => {
  process.stderr.write(`server-session.js: ${error.stack}\n`);
  process.exit(1);
});
