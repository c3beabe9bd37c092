// A school store stand-in for screen tests: holds a SchoolState in React state, saves by applying the
// mutation (through the real roster rules) and counting the revision up, like the service would.
import { useState } from 'react';
import { vi } from 'vitest';

import { AreasContext, useAreas } from '../../../../src/frame/context.js';
import { validateRoster } from '../../../../src/school/roster.js';

export const CLASS = { id: 'class-1', name: '高一（1）班', number: '100001', subject: '数学' };

export function rosterState(classId, roster, calls = []) {
  return {
    schema: 1,
    rosters: { [classId]: { revision: 3, history: [], updatedAt: null, updatedBy: '', students: [], ...roster } },
    calls,
  };
}

/** `<Harness>{screen}</Harness>` gives the screen a live school (the areas' `school`) whose operations are vi.fn()s the test can inspect. */
export function createSchoolHarness(initial, overrides = {}) {
  const school = {};
  function Harness({ children }) {
    const [state, setState] = useState(initial);
    const areas = useAreas();
    school.state = state;
    school.setState = setState;
    return <AreasContext.Provider value={{ ...areas, school: { ...school, state } }}>{children}</AreasContext.Provider>;
  }
  school.saveRoster = vi.fn(async (classId, revision, mutate, label) => {
    const roster = school.state.rosters[classId];
    if (roster.revision !== revision) throw new Error('名单已由其他教师更新，请重新载入后核对。');
    const students = validateRoster(await mutate([...roster.students]));
    const next = {
      ...roster,
      students,
      revision: revision + 1,
      updatedAt: '2024-05-06T07:08:00Z',
      updatedBy: '王老师',
      label,
    };
    school.setState((s) => ({ ...s, rosters: { ...s.rosters, [classId]: next } }));
  });
  school.restoreRoster = vi.fn(async () => {});
  school.send = vi.fn(async () => ({}));
  school.action = vi.fn(async () => school.state);
  school.audio = vi.fn(async () => school.state);
  school.setLocalAudio = vi.fn();
  Object.assign(school, overrides);
  return { school, Harness };
}
