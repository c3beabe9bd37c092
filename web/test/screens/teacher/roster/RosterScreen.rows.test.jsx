// What a change draws: a saved student's row and a ticked row are drawn again, the other rows are not,
// whether the roster after the save keeps the other students' records or makes them anew (as a reload
// from the service maps them). A row's drawing is counted by its label, which each row makes once.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { RosterScreen } from '../../../../src/screens/teacher/roster/RosterScreen.jsx';
import { createFakeApi, renderWithServices } from '../../../render.jsx';
import { CLASS, createClassService } from './fakeSchool.jsx';

const drawn = vi.hoisted(() => ({ labels: [] }));
vi.mock('../../../../src/school/roster.js', async (importOriginal) => {
  const actual = await importOriginal();
  return {
    ...actual,
    formatStudentLabel: (student) => {
      drawn.labels.push(student?.id);
      return actual.formatStudentLabel(student);
    },
  };
});

afterEach(cleanup);

const STUDENTS = Array.from({ length: 40 }, (_, i) => ({
  id: `s${i + 1}`,
  name: `学生${i + 1}`,
  number: String(i + 1).padStart(2, '0'),
  group: '',
  active: true,
}));

function setup(reload) {
  const classService = createClassService(CLASS.id, { students: STUDENTS });
  const { school } = renderWithServices(<RosterScreen />, {
    app: { classes: [CLASS], activeClassId: CLASS.id, school: { state: classService.state } },
    services: { api: createFakeApi(classService.api) },
  });
  // The store's save and the reload after it, then the roster as it comes back.
  const save = school.saveRoster.getMockImplementation();
  school.saveRoster.mockImplementation(async (...args) => {
    await save(...args);
    const state = school.getState();
    const roster = state.rosters[CLASS.id];
    act(() =>
      school.replaceState({
        ...state,
        rosters: { ...state.rosters, [CLASS.id]: { ...roster, students: reload(roster.students) } },
      }),
    );
  });
  return userEvent.setup({ delay: null });
}

describe('RosterScreen rows', () => {
  it.each([
    ['the other records kept', (students) => students],
    ['every record made anew', (students) => students.map((student) => ({ ...student }))],
  ])('a saved student draws its own row only (%s)', async (_name, reload) => {
    const user = setup(reload);
    expect(screen.getAllByRole('row')).toHaveLength(STUDENTS.length + 1);
    await user.click(screen.getByRole('button', { name: '编辑学生7（07号）' }));
    const dialog = screen.getByRole('dialog', { name: '编辑学生信息' });
    await user.clear(within(dialog).getByLabelText('小组（选填）'));
    await user.type(within(dialog).getByLabelText('小组（选填）'), '三组');
    drawn.labels = [];
    await user.click(within(dialog).getByRole('button', { name: '保存学生' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const row = screen.getByRole('checkbox', { name: '选择学生7（07号）' }).closest('tr');
    expect(row.textContent).toContain('三组');
    expect(new Set(drawn.labels)).toEqual(new Set(['s7']));

    // Ticking one row draws that row.
    drawn.labels = [];
    await user.click(screen.getByRole('checkbox', { name: '选择学生3（03号）' }));
    expect(new Set(drawn.labels)).toEqual(new Set(['s3']));
  });
});
