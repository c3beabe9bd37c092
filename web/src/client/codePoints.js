// Text lengths as the page counts them: in characters (Unicode code points), so a character outside the
// Basic Multilingual Plane counts once, not twice as in an input's maxLength.

export function codePointLength(text) {
  return Array.from(String(text ?? '')).length;
}

/** `text` cut to at most `max` characters. */
export function limitCodePoints(text, max) {
  const value = String(text ?? '');
  if (value.length <= max) return value;
  const characters = Array.from(value);
  return characters.length <= max ? value : characters.slice(0, max).join('');
}
