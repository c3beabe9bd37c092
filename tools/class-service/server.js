#!/usr/bin/env node
'use strict';
// Local class service. Usage:
//   node server.js --state DIR [--port N] [--test-controls] [--seed] [--no-persist]
//                  [--allow-origin ORIGIN]... [--utc-offset +08:00] [--access-ttl SECONDS]
//                  [--heartbeat SECONDS] [--max-upload-mb N]
// Prints one JSON line when listening: {"listening":true,"origin":"https://127.0.0.1:<port>","caFile":"<DIR>/ca.pem"}
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createService } = require('./lib/app');
const { seedService, describeSeed } = require('./lib/seed');

function usage(message) {
  if (message) process.stderr.write(`class-service: ${message}\n`);
  process.stderr.write(
    'usage: node server.js --state DIR [--port N] [--test-controls] [--seed] [--no-persist] ' +
      '[--allow-origin ORIGIN]... [--utc-offset +08:00] [--access-ttl SECONDS] [--heartbeat SECONDS] [--max-upload-mb N]\n',
  );
  process.exit(2);
}

function parseArgs(argv) {
  const opts = { port: 8443, allowedOrigins: [], testControls: false, seed: false, persist: true };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      i += 1;
      return argv[i];
    };
    const number = (v, min, max) => {
      const n = Number(v);
      if (!Number.isInteger(n) || n < min || n > max) usage(`${arg} must be a whole number from ${min} to ${max}`);
      return n;
    };
    switch (arg) {
      case '--state':
        opts.stateDir = path.resolve(value());
        break;
      case '--port':
        opts.port = number(value(), 0, 65535);
        break;
      case '--test-controls':
        opts.testControls = true;
        break;
      case '--seed':
        opts.seed = true;
        break;
      case '--no-persist':
        opts.persist = false;
        break;
      case '--allow-origin':
        opts.allowedOrigins.push(value());
        break;
      case '--utc-offset':
        opts.utcOffset = value();
        break;
      case '--access-ttl':
        opts.accessLifetimeMs = number(value(), 1, 86400) * 1000;
        break;
      case '--heartbeat':
        opts.heartbeatMs = number(value(), 1, 3600) * 1000;
        break;
      case '--max-upload-mb':
        opts.maxUploadBytes = number(value(), 1, 4096) * 1024 * 1024;
        break;
      case '--help':
      case '-h':
        usage();
        break;
      default:
        usage(`unknown option ${arg}`);
    }
  }
  if (!opts.stateDir) {
    opts.stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-class-service-'));
    process.stderr.write(`class-service: no --state given; using ${opts.stateDir}\n`);
  }
  return opts;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const service = createService(opts);
  let seed = null;
  if (opts.seed) seed = await seedService(service.svc);
  await service.listen(opts.port);
  const line = {
    listening: true,
    origin: service.origin,
    caFile: service.caFile,
    certFile: service.certFile,
    certSpkiSha256: service.certSpkiSha256,
  };
  if (seed) line.seed = seed;
  process.stdout.write(`${JSON.stringify(line)}\n`);
  if (seed) process.stderr.write(describeSeed(seed));
  let closing = false;
  const stop = () => {
    if (closing) return;
    closing = true;
    service.close().then(
      () => process.exit(0),
      () => process.exit(1),
    );
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((err) => {
  process.stderr.write(`class-service: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
