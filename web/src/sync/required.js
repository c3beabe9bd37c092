// The members a sync part calls on the collaborators it is given, checked once when the part is made: a
// missing or misspelt member fails there, naming it, instead of turning each later call into a no-op.

/**
 * Throws a TypeError naming the first member of `members` that is not a function on `value` (`what` names
 * the value in the message, `owner` the part that needs it). Returns `value`.
 */
export function requireMembers(owner, what, value, members) {
  for (const member of members) {
    if (typeof value?.[member] !== 'function') {
      throw new TypeError(`${owner}: ${what}.${member} is not a function`);
    }
  }
  return value;
}

/** Throws a TypeError unless `value` is a function. Returns it. */
export function requireFunction(owner, what, value) {
  if (typeof value !== 'function') throw new TypeError(`${owner}: ${what} is not a function`);
  return value;
}
