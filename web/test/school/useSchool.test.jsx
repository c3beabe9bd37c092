// The school store as a React hook: the state re-renders, operations work from the latest state between
// renders, the guarded stores are opened at the first render and re-read on another window's change.
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { createEmptySchool } from '../../src/client/records.js';
import { createWorkspaceStore } from '../../src/client/workspaceStore.js';
import { createSchoolStore } from '../../src/school/store.js';
import { useSchool } from '../../src/school/useSchool.js';
import { createFakeApi } from '../render.jsx';
import { deferred } from '../support.js';

const MIRROR = 'vq-remote-school-cache';
const GUARDED = 'vq-school-v1';

const call = (id, classId) => ({ id, classId, content: '请到办公室', audioStatus: 'not_requested' });

/** The hook over a store made as the root makes it; `inputs` holds what the store reads when it runs. */
function renderSchool({ school, api, mode = 'teacher' } = {}) {
  const inputs = { runtime: { api: api ?? createFakeApi() }, mode };
  const store = createSchoolStore({
    runtime: inputs.runtime,
    workspace: createWorkspaceStore(),
    mode: () => inputs.mode,
    isOnline: () => true,
    initial: school,
  });
  return { inputs, ...renderHook(() => useSchool(store)) };
}

describe('useSchool', () => {
  it('starts from the runtime\u2019s school and writes the mirror and the guarded key at the first render', () => {
    const school = { schema: 1, rosters: { c1: { revision: 2, students: [] } }, calls: [call('k1', 'c1')] };
    const { result } = renderSchool({ school });
    expect(result.current.state).toBe(school);
    expect(JSON.parse(localStorage.getItem(MIRROR))).toEqual(school);
    expect(JSON.parse(localStorage.getItem(GUARDED))).toEqual(createEmptySchool());
  });

  it('two operations finishing in either order both land, also between renders', async () => {
    for (const reverse of [false, true]) {
      const roster = deferred();
      const calls = deferred();
      const api = createFakeApi({
        getRoster: vi.fn(() => roster.promise),
        rosterHistory: vi.fn(async () => ({ history: [] })),
        listCalls: vi.fn(() => calls.promise),
      });
      const { result } = renderSchool({ api });
      const school = result.current;
      let both;
      await act(async () => {
        // Both started from the same render's object.
        both = Promise.all([school.refreshRoster('c1'), school.refreshCalls('c2')]);
        const [first, second] = reverse ? [calls, roster] : [roster, calls];
        first.resolve(first === roster ? { roster: { revision: 7 } } : { calls: [call('b1', 'c2')] });
        await Promise.resolve();
        second.resolve(second === roster ? { roster: { revision: 7 } } : { calls: [call('b1', 'c2')] });
        await both;
      });
      expect(result.current.state.rosters.c1.revision).toBe(7);
      expect(result.current.state.calls.map((entry) => entry.id)).toEqual(['b1']);
      expect(result.current.getState()).toBe(result.current.state);
    }
  });

  it('a synchronous change is readable at once and re-renders the state', () => {
    const { result } = renderSchool({ school: { schema: 1, rosters: {}, calls: [call('k1', 'c1')] } });
    let returned;
    act(() => {
      returned = result.current.setLocalAudio('k1', { audioStatus: 'muted' });
      expect(result.current.getState()).toBe(returned);
    });
    expect(result.current.state).toBe(returned);
    expect(JSON.parse(localStorage.getItem(MIRROR)).calls[0].audioStatus).toBe('muted');
  });

  it("uses the runtime's api and the role as they are when an operation runs", async () => {
    const first = createFakeApi({ classroomRoster: vi.fn(async () => ({ roster: { revision: 1 } })) });
    const second = createFakeApi({
      getRoster: vi.fn(async () => ({ roster: { revision: 9 } })),
      rosterHistory: vi.fn(async () => ({ history: [] })),
    });
    const { result, rerender, inputs } = renderSchool({ api: first, mode: 'classroom' });
    Object.assign(inputs, { mode: 'teacher' });
    inputs.runtime.api = second;
    rerender();
    await act(() => result.current.refreshRoster('c1'));
    expect(first.classroomRoster).not.toHaveBeenCalled();
    expect(result.current.state.rosters.c1.revision).toBe(9);
  });

  it('a corrupt guarded value written by another window is set aside again', () => {
    renderSchool();
    localStorage.setItem(GUARDED, '[1,2]');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: GUARDED, newValue: '[1,2]' }));
    });
    expect(localStorage.getItem(`${GUARDED}-corrupt`)).toBe('[1,2]');
    expect(localStorage.getItem(GUARDED)).toBeNull();
  });

  it('after the sign-out removed the keys, replacing the state writes the empty mirror', () => {
    const { result } = renderSchool({ school: { schema: 1, rosters: {}, calls: [call('k1', 'c1')] } });
    localStorage.removeItem(MIRROR);
    act(() => {
      result.current.replaceState(createEmptySchool());
    });
    expect(JSON.parse(localStorage.getItem(MIRROR))).toEqual(createEmptySchool());
  });
});
