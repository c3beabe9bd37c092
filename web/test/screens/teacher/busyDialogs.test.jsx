// Every dialog of the teacher's screens that waits on the service keeps its ways out while it waits:
// "取消", Escape and the close button each close it at once. Closing stops the waiting, not the request:
// when the request ends later, the dialog's success acts on nothing any more (no second close, no move to
// another view), and what the service did is still reported.
import { act, cleanup, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ConfirmDialog } from '../../../src/kit/ConfirmDialog.jsx';
import { TypedConfirmDialog } from '../../../src/kit/TypedConfirmDialog.jsx';
import { CallComposerDialog } from '../../../src/screens/teacher/calls/CallComposerDialog.jsx';
import { RosterImportDialog } from '../../../src/screens/teacher/roster/RosterImportDialog.jsx';
import { StudentEditorDialog } from '../../../src/screens/teacher/roster/StudentEditorDialog.jsx';
import { AccountDialog } from '../../../src/screens/teacher/settings/AccountDialog.jsx';
import { renderWithServices } from '../../render.jsx';
import { deferred } from '../../support.js';
import { CLASS, createClassService, rosterState } from './roster/fakeSchool.jsx';

afterEach(cleanup);

const STUDENTS = [{ id: 's1', name: '张三', number: '01', group: '', active: true }];
const PROFILE = { id: 't1', name: '王老师', callLocation: '', teacherNumber: 'T001' };

// Each dialog: how to draw it with a request that waits on `gate`, and how a person starts that request.
// `closed` is what the parent passes as the dialog's close; `app` is the fake application.
const DIALOGS = [
  {
    name: 'the student editor',
    draw: (gate, closed) => <StudentEditorDialog student={null} onSave={() => gate.promise} onClose={closed} />,
    start: async (user) => {
      await user.type(screen.getByLabelText(/学生姓名/), '李四');
      await user.click(screen.getByRole('button', { name: '保存学生' }));
    },
  },
  {
    name: 'the roster import',
    draw: (gate, closed) => (
      <RosterImportDialog className={CLASS.name} students={STUDENTS} onSave={() => gate.promise} onClose={closed} />
    ),
    start: async (user) => {
      await user.click(screen.getByLabelText('或者，从 Excel 复制后粘贴到这里'));
      await user.paste('李四\t02\t');
      await user.click(screen.getByRole('button', { name: '预览导入' }));
      // The preview is drawn once the pasted text is read, which may come after the click returns.
      await user.click(await screen.findByRole('button', { name: '确认新增 1 人' }));
    },
    // Its preview step has "返回修改" in place of "取消".
    ways: ['Escape', 'the close button'],
  },
  {
    name: 'the typed confirmation',
    draw: (gate, closed) => (
      <TypedConfirmDialog
        title="停用这位学生？"
        description="说明"
        confirmLabel="确认停用"
        onConfirm={() => gate.promise}
        onClose={closed}
      />
    ),
    start: (user) => user.click(screen.getByRole('button', { name: '确认停用' })),
  },
  {
    name: 'the confirmation',
    draw: (gate, closed) => (
      <ConfirmDialog
        title="退出班级"
        text="说明"
        confirmLabel="确认退出"
        onConfirm={() => gate.promise}
        onClose={closed}
      />
    ),
    start: (user) => user.click(screen.getByRole('button', { name: '确认退出' })),
  },
  {
    name: 'the call composer',
    // The real school store sends it; the class service's fake takes it once the gate opens.
    draw: (gate, closed, api) => {
      const { createCall } = createClassService(CLASS.id, { students: STUDENTS }).api;
      api.createCall = (...args) => gate.promise.then(() => createCall(...args));
      return <CallComposerDialog payload={{ classInfo: { id: CLASS.id }, studentIds: ['s1'] }} onClose={closed} />;
    },
    start: (user) => user.click(screen.getByRole('button', { name: '发送呼叫' })),
    // The call went out: that is said, but the page does not move to the log for a dialog that is gone.
    after: (app) => {
      expect(app.notify).toHaveBeenCalledWith('呼叫已发送，等待教室接收');
      expect(app.setView).not.toHaveBeenCalled();
    },
  },
  {
    name: 'the account dialog',
    draw: (gate, closed, api) => {
      api.renameAccountDevice = () => gate.promise;
      return (
        <AccountDialog
          dialog={{ type: 'rename', device: { id: 'd1', name: '办公室电脑' } }}
          setDialog={closed}
          accountError=""
          setAccountError={() => {}}
          setDevices={() => {}}
        />
      );
    },
    start: (user) => user.click(screen.getByRole('button', { name: '保存名称' })),
  },
];

const WAYS_OUT = [
  ['"取消"', (user) => user.click(screen.getByRole('button', { name: '取消' }))],
  ['Escape', (user) => user.keyboard('{Escape}')],
  ['the close button', (user) => user.click(screen.getByRole('button', { name: '关闭' }))],
];

const CASES = DIALOGS.flatMap((dialog) =>
  WAYS_OUT.filter(([way]) => !dialog.ways || dialog.ways.includes(way)).map(([way, leave]) => [
    dialog.name,
    way,
    dialog,
    leave,
  ]),
);

describe('a busy dialog', () => {
  it.each(CASES)(
    '%s closes with %s while its request is out, and its late success closes nothing',
    async (_, __, dialog, leave) => {
      const gate = deferred();
      const user = userEvent.setup({ delay: null });
      let view;
      // The parent closes the dialog by no longer drawing it.
      const closed = vi.fn(() => view.unmount());
      view = renderWithServices((app) => dialog.draw(gate, closed, app.api), {
        app: {
          classes: [CLASS],
          activeClassId: CLASS.id,
          profile: PROFILE,
          school: { state: rosterState(CLASS.id, { students: STUDENTS }) },
        },
      });
      const { app } = view;
      await dialog.start(user);
      // Busy: the request is out and a second press sends nothing more.
      expect(screen.getByRole('dialog').querySelector('.btn-spinner')).toBeTruthy();

      await leave(user);
      expect(closed).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('dialog')).toBeNull();

      await act(async () => gate.resolve({}));
      expect(closed).toHaveBeenCalledTimes(1);
      dialog.after?.(app);
    },
  );
});
