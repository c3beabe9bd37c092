// A stand-in for navigator.locks: one exclusive queue per lock name, like the browser's.
export function installFakeLocks() {
  const queues = new Map();
  const locks = {
    request(name, options, callback) {
      const run = typeof options === 'function' ? options : callback;
      const previous = queues.get(name) ?? Promise.resolve();
      const result = previous.then(() => run({ name, mode: 'exclusive' }));
      queues.set(
        name,
        result.catch(() => {}),
      );
      return result;
    },
  };
  Object.defineProperty(navigator, 'locks', { value: locks, configurable: true });
  return () => {
    delete navigator.locks;
  };
}
