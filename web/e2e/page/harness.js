// The harness page: the page's own client modules, built by the page's own build, made reachable from the
// tests. Nothing here stands in for them; the tests call them as the screens will.
import * as api from '../../src/client/api.js';
import * as bridge from '../../src/client/bridge.js';
import * as config from '../../src/client/config.js';
import * as native from '../../src/client/native.js';
import * as records from '../../src/client/records.js';
import * as runtime from '../../src/client/runtime.js';
import * as workspace from '../../src/client/workspace.js';
import * as subjects from '../../src/subjects/subjects.js';
import * as sync from '../../src/sync/index.js';
import * as picker from '../../src/tools/picker.js';
import * as tools from '../../src/tools/registry.js';
import { openEventStream } from './event-stream.js';

/** A failure as the tests report it: its kind and every member a caller could branch on. */
function describeFailure(failure) {
  if (typeof failure === 'string') return { kind: 'string', text: failure };
  if (failure instanceof Error) {
    return {
      kind: failure.name || 'Error',
      text: failure.message,
      code: failure.code,
      status: failure.status,
      requestId: failure.requestId,
      cause: failure.cause === undefined ? undefined : String(failure.cause?.message ?? failure.cause),
    };
  }
  return { kind: typeof failure, text: String(failure) };
}

/** Settles `promise` into a plain record, so a rejection reaches the test with its exact value. */
async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (failure) {
    return { ok: false, failure: describeFailure(failure) };
  }
}

window.vellora = Object.freeze({
  api,
  bridge,
  config,
  native,
  records,
  runtime,
  workspace,
  sync,
  subjects,
  tools,
  picker,
  openEventStream,
  settle,
  describeFailure,
});
window.journey = {};
document.getElementById('status').textContent = 'ready';
