// Version 4 UUIDs from the web view's random source (idempotency keys, event-wait request ids).
export function newUuid() {
  return globalThis.crypto.randomUUID();
}
