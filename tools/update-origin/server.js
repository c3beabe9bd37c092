#!/usr/bin/env node
'use strict';
// Local update origin. Usage:
//   node server.js --root DIR --state DIR [--port N] [--rate BYTES_PER_SECOND]
// Serves the files of --root (the feed "windows/latest.json" and the packages) over HTTPS on 127.0.0.1 with
// the CA and certificate of --state, the local class service's state folder.
// Prints one JSON line when listening: {"listening":true,"origin":"https://127.0.0.1:<port>","root":…,"caFile":…}
const path = require('node:path');
const { startUpdateOrigin } = require('./lib/origin');

function usage(message) {
  if (message) process.stderr.write(`update-origin: ${message}\n`);
  process.stderr.write('usage: node server.js --root DIR --state DIR [--port N] [--rate BYTES_PER_SECOND]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { port: 8444 };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      i += 1;
      return argv[i];
    };
    switch (arg) {
      case '--root': opts.root = path.resolve(value()); break;
      case '--state': opts.stateDir = path.resolve(value()); break;
      case '--port': {
        const n = Number(value());
        if (!Number.isInteger(n) || n < 0 || n > 65535) usage('--port must be a whole number from 0 to 65535');
        opts.port = n;
        break;
      }
      case '--rate': {
        const n = Number(value());
        if (!Number.isInteger(n) || n < 1) usage('--rate must be a whole number of bytes per second');
        opts.bytesPerSecond = n;
        break;
      }
      case '--help': case '-h': usage(); break;
      default: usage(`unknown option ${arg}`);
    }
  }
  if (!opts.root) usage('--root is required');
  if (!opts.stateDir) usage('--state is required');
  return opts;
}

async function main() {
  const origin = await startUpdateOrigin(parseArgs(process.argv.slice(2)));
  const line = {
    listening: true,
    origin: origin.origin,
    root: origin.root,
    caFile: origin.caFile,
    certFile: origin.certFile,
    certSpkiSha256: origin.certSpkiSha256,
  };
  process.stdout.write(`${JSON.stringify(line)}\n`);
  let closing = false;
  const stop = () => {
    if (closing) return;
    closing = true;
    origin.close().then(() => process.exit(0), () => process.exit(1));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((err) => {
  process.stderr.write(`update-origin: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
