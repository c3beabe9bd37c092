// Helpers of the setup tests: saved files caught at the link click and a clipboard that accepts or refuses.
import { vi } from 'vitest';

/** Catches every file the page saves through a temporary link: [{name, blob}]. */
export function catchDownloads() {
  const saved = [];
  const blobs = new Map();
  let next = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    next += 1;
    const url = `blob:test/${next}`;
    blobs.set(url, blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
    saved.push({ name: this.download, blob: blobs.get(this.href) });
  });
  return saved;
}

/** A saved file's text with its byte-order mark kept. */
export async function fileText(blob) {
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(new Uint8Array(await blob.arrayBuffer()));
}

export function setClipboard(writeText) {
  Object.defineProperty(navigator, 'clipboard', { value: writeText ? { writeText } : undefined, configurable: true });
}
