'use strict';
// Values shared with the desktop program, read from the one configuration record in context/.
const fs = require('node:fs');
const path = require('node:path');

const CONFIG_PATH = path.resolve(__dirname, '..', '..', '..', 'context', 'config.json');

function loadProgramConfig(configPath = CONFIG_PATH) {
  const record = JSON.parse(fs.readFileSync(configPath, 'utf8'));
  const prefixes = record.tokenPrefixes;
  if (!Array.isArray(prefixes) || prefixes.length !== 3 || !prefixes.every((p) => /^[a-z]{3}_$/.test(p))) {
    throw new Error(`tokenPrefixes in ${configPath} must hold three prefixes of three lower-case letters and "_"`);
  }
  if (new Set(prefixes).size !== 3) throw new Error(`tokenPrefixes in ${configPath} must differ`);
  return {
    apiOrigin: record.apiOrigin,
    tokenPrefixes: { access: prefixes[0], refresh: prefixes[1], device: prefixes[2] },
  };
}

module.exports = { loadProgramConfig, CONFIG_PATH };
