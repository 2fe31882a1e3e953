"use strict";
// node-opcua for the peer and its check script. At load node-opcua warns that
// this Node.js refuses RSA PKCS#1 v1.5 decryption; only Basic128Rsa15 needs
// it and neither side uses that policy, so that notice is dropped. Other
// warnings go to standard error, never mixed into the "ready" line's stream.
const { format } = require("util");

require("node-opcua-debug").setWarningLogger((context, ...args) => {
  if (args.some((a) => /W27|CVE-2023-46809/.test(String(a)))) return;
  process.stderr.write(`${format(...args)}\n`);
});

module.exports = require("node-opcua");
