import { describe, expect, it } from 'vitest';

import { readMountValues, readPageLoadValues } from '../../src/root/persistence.js';
import { startState } from '../../src/root/startState.js';

const CLASS_A = { id: 'ca', name: '三年级二班', number: '3021' };
const CLASS_B = { id: 'cb', name: '四年级一班', number: '4011' };
const STORED_CLASSROOM = { id: 'ca', name: '三年级二班', number: '3021', cacheLimit: 20 };
const STORED = {
  classes: [CLASS_B],
  files: [{ id: 'stored-file', classIds: ['cb'] }],
  profile: { id: 't-stored', name: '存档老师', subject: '语文' },
};

describe('start values', () => {
  it.each([
    [
      'teacher from the runtime, with its workspace',
      {
        mode: 'teacher',
        authenticated: true,
        classes: [CLASS_A],
        files: [{ id: 'f1' }],
        profile: { id: 't1', name: '王老师' },
      },
      '',
      { mode: 'classroom', classroom: STORED_CLASSROOM },
      {
        mode: 'teacher',
        view: 'teacher',
        setupStep: null,
        classes: [CLASS_A],
        activeClassId: 'ca',
        files: [{ id: 'f1' }],
        profile: { id: 't1', name: '王老师' },
      },
    ],
    [
      'classroom from the runtime, its classroom first',
      {
        mode: 'classroom',
        authenticated: true,
        classroom: { id: 'ca', name: '新名字' },
        classes: [CLASS_A],
        files: [],
      },
      '?view=downloads',
      { classroom: STORED_CLASSROOM },
      { mode: 'classroom', view: 'downloads', setupStep: null, classroom: { id: 'ca', name: '新名字' }, files: [] },
    ],
    [
      'classroom after a start from stored data: the stored classroom',
      { mode: 'classroom', authenticated: true },
      '',
      { classroom: STORED_CLASSROOM },
      { mode: 'classroom', classroom: STORED_CLASSROOM, classes: [CLASS_B], activeClassId: '', files: STORED.files },
    ],
    [
      'no role in the runtime: the stored one, and the teacher sign-in',
      { authenticated: false },
      '?view=calls',
      { mode: 'teacher', classroom: STORED_CLASSROOM },
      { mode: 'teacher', view: 'calls', setupStep: 'teacher-auth', classroom: null, profile: STORED.profile },
    ],
    [
      'nothing anywhere: the classroom role and the mode choice',
      { authenticated: false },
      '',
      {},
      { mode: 'classroom', view: 'library', setupStep: 'mode', classroom: null },
    ],
    [
      'the setup query on a bound classroom',
      { mode: 'classroom', authenticated: true, classroom: { id: 'ca' } },
      '?screen=setup&view=notices',
      {},
      { setupStep: 'mode', classroom: null, view: 'notices' },
    ],
    [
      'a view of the other role is ignored',
      { mode: 'classroom', authenticated: true },
      '?view=students',
      {},
      { view: 'library' },
    ],
    [
      'an unreadable device identity opens the setup',
      { fatalError: '系统密钥环暂时不可用。', authenticated: false },
      '',
      { mode: 'teacher' },
      { mode: 'teacher', setupStep: 'mode' },
    ],
  ])('%s', (_name, runtime, search, pageLoad, expected) => {
    const state = startState(runtime, { search, pageLoad, mounted: STORED });
    expect(state).toMatchObject(expected);
    expect(state).toMatchObject({ activeTool: null, editing: false, cacheEntries: [], modal: null });
  });

  it('defaults when neither the runtime nor storage has a workspace', () => {
    const state = startState({ authenticated: false }, {});
    expect(state).toMatchObject({ classes: [], files: [], activeClassId: '' });
    expect(state.profile).toEqual({ id: 'teacher-local', name: '', subject: '数学' });
  });
});

describe('stored start values', () => {
  it('are shape-checked and the classroom comes without its secrets', () => {
    localStorage.setItem('vq-mode', '"administrator"');
    localStorage.setItem(
      'vq-classroom',
      JSON.stringify({ id: 'ca', name: '三年级二班', joinPassword: 'j', adminPassword: 'a', recoveryCode: 'r' }),
    );
    localStorage.setItem('vq-classes', '{"ca":{"id":"ca"}}');
    localStorage.setItem('vq-files', '[{"id":"f1"}, null]');
    localStorage.setItem('vq-profile', '["王老师"]');
    expect(readPageLoadValues()).toEqual({ mode: null, classroom: { id: 'ca', name: '三年级二班' } });
    expect(readMountValues()).toEqual({ classes: null, files: null, profile: null });

    localStorage.setItem('vq-mode', '"teacher"');
    localStorage.setItem('vq-classes', JSON.stringify([CLASS_A]));
    localStorage.setItem('vq-profile', '{"id":"t1"}');
    expect(readPageLoadValues().mode).toBe('teacher');
    expect(readMountValues()).toMatchObject({ classes: [CLASS_A], profile: { id: 't1' } });
  });
});
