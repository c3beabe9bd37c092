// The page's contexts as the test helper gives them: every hook starts from the one fake app, the setters
// write the real stores and the session as the root's do, and a component re-renders only for what it reads.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { useActions, useAreas, useServices, useSession, useSyncStatus, useWorkspace } from '../../src/frame/context.js';
import { renderWithServices } from '../render.jsx';

const CLASS = { id: 'ca', name: '三年级二班' };

describe('the contexts of the test helper', () => {
  it('give every hook the start values of the one fake app', () => {
    const seen = {};
    function Reader() {
      Object.assign(seen, {
        services: useServices(),
        actions: useActions(),
        session: useSession(),
        classes: useWorkspace((snapshot) => snapshot.classes),
        areas: useAreas(),
        sync: useSyncStatus(),
      });
      return null;
    }
    const { app, services } = renderWithServices(<Reader />, { app: { mode: 'classroom', classes: [CLASS] } });
    expect(seen.services).toBe(services);
    expect(seen.actions.setFiles).toBe(app.setFiles);
    expect(seen.actions.downloadFile).toBe(app.downloadFile);
    expect(seen.session).toMatchObject({ mode: 'classroom', view: 'teacher', setupStep: null, online: true });
    expect(seen.classes).toEqual([CLASS]);
    expect(seen.areas.school).toBe(app.school);
    expect(seen.sync).toMatchObject({ syncing: false, connection: { online: true } });
  });

  it('what a component writes through the actions and the school reaches the stores, the session and every reader', () => {
    const roster = {
      revision: 2,
      history: [],
      updatedAt: null,
      updatedBy: '',
      students: [{ id: 's1', name: '张三', number: '01', group: '', active: true }],
    };
    function Writer() {
      const { setFiles, setView, setActiveClassId } = useActions();
      const { school } = useAreas();
      const { view } = useSession();
      const files = useWorkspace((snapshot) => snapshot.files);
      const { syncing } = useSyncStatus();
      const students = school.state.rosters[CLASS.id]?.students.length ?? 0;
      const write = () => {
        setFiles([{ id: 'f1' }]);
        setActiveClassId(CLASS.id);
        setView('students');
        school.replaceState({ schema: 1, rosters: { [CLASS.id]: roster }, calls: [] });
      };
      return <button onClick={write}>{`${view}:${files.length}:${students}:${syncing}`}</button>;
    }
    const { app, workspace, school, status } = renderWithServices(<Writer />, { app: { classes: [CLASS] } });
    expect(screen.getByRole('button').textContent).toBe('teacher:0:0:false');
    fireEvent.click(screen.getByRole('button'));
    act(() => status.setSyncing(true));
    expect(screen.getByRole('button').textContent).toBe('students:1:1:true');
    expect(app.setFiles).toHaveBeenCalledWith([{ id: 'f1' }]);
    expect(workspace.getSnapshot()).toMatchObject({ files: [{ id: 'f1' }], activeClassId: CLASS.id });
    expect(school.replaceState).toHaveBeenCalledOnce();
    expect(school.getState().rosters[CLASS.id]).toEqual(roster);
    // The app's fields read what the page holds now.
    expect(app).toMatchObject({ view: 'students', activeClassId: CLASS.id, files: [{ id: 'f1' }] });
    expect(app.school.state.rosters[CLASS.id]).toEqual(roster);
  });

  it('a hook outside the providers fails loudly', () => {
    function Outside() {
      useActions();
      return null;
    }
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderWithServices(<Outside />).unmount()).not.toThrow();
    expect(() => render(<Outside />)).toThrow(/useActions outside its provider/);
    quiet.mockRestore();
  });

  it('a setter-only component does not re-render when the workspace changes; a reader of the changed field does', () => {
    const renders = { setter: 0, files: 0, classes: 0 };
    function SetterOnly() {
      renders.setter += 1;
      const { setFiles } = useActions();
      return <button onClick={() => setFiles([])}>清空</button>;
    }
    function Files() {
      renders.files += 1;
      return <p>{useWorkspace((snapshot) => snapshot.files).length}</p>;
    }
    function ClassCount() {
      renders.classes += 1;
      return <p data-testid="classes">{useWorkspace((snapshot) => snapshot.classes).length}</p>;
    }
    const { workspace } = renderWithServices(
      <>
        <SetterOnly />
        <Files />
        <ClassCount />
      </>,
    );
    act(() => workspace.setClasses([CLASS]));
    act(() => workspace.setProfile({ id: 't2' }));
    expect(screen.getByTestId('classes').textContent).toBe('1');
    expect(renders).toEqual({ setter: 1, files: 1, classes: 2 });
  });
});
