// Helpers of the setup tests: saved files caught at the link click, a clipboard that accepts or refuses,
// and a stand-in for the application root that keeps the setup's state the way the root does.
import { useMemo, useState } from 'react';
import { vi } from 'vitest';
import { ActionsContext, SessionContext, useActions, useSession, useWorkspaceStore } from '../../src/frame/context.js';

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

/**
 * Renders `Screen` inside the test helper's contexts with the setup step and the role as real session
 * state and the classroom written to the workspace store, so a test walks through the steps as the page
 * would. The actions still reach the fake app's own functions, which the test asserts on. The classroom
 * to start with is the fake app's (`app: { classroom }`).
 */
export function StatefulSetup({ Screen, initial = {} }) {
  const outer = useActions();
  const session = useSession();
  const store = useWorkspaceStore();
  const [setupStep, setSetupStep] = useState(initial.setupStep ?? 'mode');
  const [mode, setMode] = useState(initial.mode ?? 'classroom');
  const [actions] = useState(() =>
    Object.freeze({
      ...outer,
      setSetupStep: (step) => {
        outer.setSetupStep(step);
        setSetupStep(step);
      },
      setClassroom: (next) => {
        outer.setClassroom(next);
        store.setClassroom(next);
      },
      setMode: (next) => {
        outer.setMode(next);
        setMode(next);
      },
    }),
  );
  const current = useMemo(() => ({ ...session, setupStep, mode }), [session, setupStep, mode]);
  return (
    <ActionsContext.Provider value={actions}>
      <SessionContext.Provider value={current}>
        <Screen />
      </SessionContext.Provider>
    </ActionsContext.Provider>
  );
}
