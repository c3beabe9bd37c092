// Class names joined for an element.

/** The truthy string parts joined with one space: `cx('btn', busy && 'btn-busy', className)`. */
export function cx(...parts) {
  return parts.filter((part) => typeof part === 'string' && part !== '').join(' ');
}
