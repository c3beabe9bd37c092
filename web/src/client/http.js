// The page's only access to fetch and XMLHttpRequest, so that tests replace them in one place.
export const http = {
  fetch: (input, init) => globalThis.fetch(input, init),
  createXhr: () => new globalThis.XMLHttpRequest(),
};
