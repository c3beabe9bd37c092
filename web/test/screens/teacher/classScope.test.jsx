import { act, cleanup, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';

import { CallLogScreen } from '../../../src/screens/teacher/calls/CallLogScreen.jsx';
import { useShownClass } from '../../../src/screens/teacher/classScope.jsx';
import { TeacherCoursewareScreen } from '../../../src/screens/teacher/courseware/TeacherCoursewareScreen.jsx';
import { RosterScreen } from '../../../src/screens/teacher/roster/RosterScreen.jsx';
import { renderWithServices } from '../../render.jsx';

afterEach(cleanup);

// The class-scoped teacher screens without a class: each its own texts, the same join button.
describe('a teacher screen without a class', () => {
  it.each([
    [
      'courseware',
      TeacherCoursewareScreen,
      'teacher-courseware',
      '尚未加入班级',
      '向班主任获取班级号和教师加入密码，即可开始上传课件。',
      '班级由教室电脑创建，教师可加入多个班级。',
    ],
    ['roster', RosterScreen, 'roster-screen', '先加入任教班级', '学生名单属于班级，加入后即可查看和维护。', null],
    ['calls', CallLogScreen, 'call-log', '还没有加入班级', '加入班级后即可呼叫本班学生。', null],
  ])('%s offers to join one', async (_name, Screen, frame, title, line, note) => {
    const user = userEvent.setup({ delay: null });
    const { app, container } = renderWithServices(<Screen />, { app: { classes: [], activeClassId: 'gone' } });
    expect(container.querySelector(`section.${frame} .empty-state`)).toBeTruthy();
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    if (note) expect(screen.getByText(note)).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '加入班级' }));
    expect(app.showModal).toHaveBeenCalledWith('join');
  });
});

// The class those screens show, as the workspace changes under them.
describe('the shown class', () => {
  function Shown() {
    const classInfo = useShownClass();
    return <p data-testid="shown">{classInfo ? classInfo.name : '(none)'}</p>;
  }

  it('is the active class, else the first, and none without classes', () => {
    const classes = [
      { id: 'c1', name: '一班' },
      { id: 'c2', name: '二班' },
    ];
    const { app } = renderWithServices(<Shown />, { app: { classes, activeClassId: 'c2' } });
    const shown = () => screen.getByTestId('shown').textContent;
    expect(shown()).toBe('二班');
    act(() => app.setActiveClassId('c1'));
    expect(shown()).toBe('一班');
    act(() => app.setActiveClassId('c2'));
    act(() => app.setClasses([classes[0]]));
    expect(shown()).toBe('一班');
    act(() => app.setClasses([]));
    expect(shown()).toBe('(none)');
  });
});
