// Helpers of the setup tests: saved files caught at the link click, a clipboard that accepts or refuses,
// and a stand-in for the application root that keeps the setup's state the way the root does.
import { useState } from 'react';
import { vi } from 'vitest';

/** Catches every file the page saves through a temporary link: [{name, blob}]. */
export function catchDownloads() {
  const saved = [];
  const blobs = new Map();
  let next = 0;
  URL.createObjectURL = vi.fn((blob) => {
    next += 1;
    const url = `blob:test/${next}`;
    blobs.set(url, blob);
    return url;
  });
  URL.revokeObjectURL = vi.fn();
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

/**
 * Renders `Screen` with an app whose setup step, classroom, classes, mode and profile are real state,
 * so a test walks through the steps as the page would. `app` gives the rest (fakes from createFakeApp).
 */
export function StatefulSetup({ Screen, app, initial = {} }) {
  const [setupStep, setSetupStep] = useState(initial.setupStep ?? 'mode');
  const [classroom, setClassroom] = useState(initial.classroom ?? null);
  const [mode, setMode] = useState(initial.mode ?? 'classroom');
  const state = {
    ...app,
    setupStep,
    classroom,
    mode,
    setSetupStep: (step) => {
      app.setSetupStep(step);
      setSetupStep(step);
    },
    setClassroom: (next) => {
      app.setClassroom(next);
      setClassroom(next);
    },
    setMode: (next) => {
      app.setMode(next);
      setMode(next);
    },
  };
  return <Screen app={state} />;
}
