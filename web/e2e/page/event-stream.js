// Reads the teacher's event stream (text/event-stream) with the page's own fetch, as the page does: a
// cross-origin GET with the bearer token, parsed line by line. Used by the tests until the page has its
// own stream client.
export function openEventStream(url, { token, lastEventId = '' } = {}) {
  const controller = new AbortController();
  const events = [];
  const waiters = new Set();
  const state = { status: 0, error: '', closed: false };

  function notify() {
    for (const waiter of Array.from(waiters)) {
      if (waiter.check()) waiters.delete(waiter);
    }
  }

  function dispatch(block) {
    const event = { type: 'message', id: '', data: '' };
    const data = [];
    for (const line of block.split('\n')) {
      if (line === '' || line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      if (field === 'event') event.type = value;
      else if (field === 'id') event.id = value;
      else if (field === 'data') data.push(value);
    }
    if (data.length === 0 && event.type === 'message') return;
    event.data = data.join('\n');
    try {
      event.json = JSON.parse(event.data);
    } catch {
      event.json = null;
    }
    events.push(event);
    notify();
  }

  const headers = { Accept: 'text/event-stream', Authorization: `Bearer ${token}` };
  if (lastEventId) headers['Last-Event-ID'] = lastEventId;
  const done = (async () => {
    try {
      const response = await fetch(url, { headers, cache: 'no-store', signal: controller.signal });
      state.status = response.status;
      if (!response.ok) throw new Error(`event stream answered ${response.status}`);
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffer = '';
      for (;;) {
        const { value, done: finished } = await reader.read();
        if (finished) break;
        buffer += value.replace(/\r\n?/g, '\n');
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          dispatch(buffer.slice(0, end));
          buffer = buffer.slice(end + 2);
        }
      }
    } catch (failure) {
      if (!controller.signal.aborted) state.error = String(failure?.message ?? failure);
    } finally {
      state.closed = true;
      notify();
    }
  })();

  return {
    events,
    state,
    /** Resolves with the first event matching `predicate`; rejects after `timeoutMs` or when the stream ends. */
    waitFor(predicate, timeoutMs = 15000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters.delete(waiter);
          reject(
            new Error(
              `no matching stream event within ${timeoutMs} ms; got ${JSON.stringify(events.map((e) => [e.type, e.json?.type ?? '']))}`,
            ),
          );
        }, timeoutMs);
        const waiter = {
          check() {
            const found = events.find(predicate);
            if (found) {
              clearTimeout(timer);
              resolve(found);
              return true;
            }
            if (state.closed) {
              clearTimeout(timer);
              reject(
                new Error(`the event stream ended (status ${state.status}${state.error ? `, ${state.error}` : ''})`),
              );
              return true;
            }
            return false;
          },
        };
        if (!waiter.check()) waiters.add(waiter);
      });
    },
    close() {
      controller.abort();
      return done;
    },
  };
}
