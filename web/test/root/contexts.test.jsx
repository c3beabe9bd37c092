// The page's contexts as the test helper gives them: every hook reads the one fake app, and a component
// re-renders only for what it reads.
import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  useActions,
  useAreas,
  useServices,
  useSession,
  useSyncStatus,
  useWorkspace,
} from '../../src/frame/context.js';
import { renderWithServices } from '../render.jsx';

const CLASS = { id: 'ca', name: '三年级二班' };

describe('the contexts of the test helper', () => {
  it('give every hook the values of the one fake app', () => {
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
