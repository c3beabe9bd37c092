// A date field. The web view draws an empty one with today's date in grey, which reads as a date already
// set; `data-empty` lets the page's sheet hide that until the field has a value or the focus.
export function DateInput({ value, ...rest }) {
  const shown = typeof value === 'string' ? value : '';
  return <input type="date" {...rest} value={shown} data-empty={shown ? 'false' : 'true'} />;
}
