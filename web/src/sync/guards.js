// Guards for answers that may be overtaken by newer work.

/**
 * Keyed tickets for work whose answer may be overtaken. A ticket is current while it is the key's newest
 * and `epoch()` still gives the value it gave at begin.
 */
export function createRequestGuard(epoch = () => 0) {
  const current = new Map();
  return {
    begin(key) {
      const noted = epoch();
      const ticket = {
        isCurrent: () => current.get(key) === ticket && epoch() === noted,
        finish: () => {
          if (current.get(key) === ticket) current.delete(key);
        },
      };
      current.set(key, ticket);
      return ticket;
    },
    invalidate(key) {
      if (arguments.length === 0 || key === undefined) current.clear();
      else current.delete(key);
    },
  };
}

/** A counter whose captured value tells whether anything advanced it since. */
export function createGenerationCounter() {
  let generation = 0;
  return {
    capture: () => generation,
    advance: () => {
      generation += 1;
      return generation;
    },
    isCurrent: (value) => value === generation,
  };
}
