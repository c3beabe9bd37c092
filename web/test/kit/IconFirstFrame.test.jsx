// The first frame of each role draws only icons that come with the page's first script: drawn from what
// the last run stored, as the page starts, none of its icons waits for the rest of the registry (which
// never arrives in this file).
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { bootPage } from '../page.js';

const MORE_MODULE = '../../src/kit/iconsMore.js';

afterEach(() => {
  cleanup();
  vi.doUnmock(MORE_MODULE);
  document.body.innerHTML = '';
  localStorage.clear();
});

/** The page's modules afresh, with the rest of the icons never loading. */
async function freshPage() {
  vi.resetModules();
  vi.doMock(MORE_MODULE, () => new Promise(() => {}));
  const [{ STORAGE_KEYS }, support] = await Promise.all([
    import('../../src/client/workspace.js'),
    import('../support.js'),
  ]);
  return { STORAGE_KEYS, ...support };
}

/** The svgs drawn empty in place of an icon that waits for the rest of the registry. */
function waitingIcons(element) {
  return [...element.querySelectorAll('svg')]
    .filter((svg) => svg.childElementCount === 0 && !/lucide-/.test(svg.getAttribute('class') ?? ''))
    .map((svg) => svg.parentElement.outerHTML);
}

const TODAY = new Date().toISOString().slice(0, 10);
const STATUSES = ['ready', 'downloading', 'queued', 'verifying', 'failed', 'update', 'offline', 'paused', 'evicted'];
const CLASSROOM = { id: 'ca', name: '三年级二班', number: '3021', cacheLimit: 20 };
const CLASS = { id: 'ca', name: '三年级二班', number: '3021', subject: '数学' };
const PROFILE = { id: 't1', name: '王老师', subject: '数学' };
// Today's items in every download state (the cards), and older ones (the list of recently synced items).
const FILES = STATUSES.flatMap((status, index) =>
  [TODAY, '2020-01-0' + ((index % 9) + 1)].map((date, older) => ({
    id: `p${index}-${older}`,
    publicationId: `p${index}-${older}`,
    versionId: `v${index}-${older}`,
    classIds: ['ca'],
    title: `课件${index}-${older}`,
    subject: '数学',
    teacher: '王老师',
    date,
    status,
    progress: 40,
    localPath: status === 'ready' ? `/cache/p${index}.pptx` : '',
  })),
);

describe('the first frame of each role', () => {
  it.each([
    ['the classroom with its library', { mode: 'classroom', classroom: CLASSROOM, files: FILES }, '课件0-0'],
    ['the classroom with an empty library', { mode: 'classroom', classroom: CLASSROOM, files: [] }, '课件库'],
    [
      'the teacher with the class courseware',
      { mode: 'teacher', profile: PROFILE, classes: [CLASS], files: FILES },
      '课件0-0',
    ],
    [
      'the teacher with a class without courseware',
      { mode: 'teacher', profile: PROFILE, classes: [CLASS], files: [] },
      '班级课件',
    ],
    ['the teacher without a class', { mode: 'teacher', profile: PROFILE, classes: [], files: [] }, '班级课件'],
  ])('%s draws every icon at once', async (_, values, text) => {
    const { STORAGE_KEYS, deferred, fakeBridge } = await freshPage();
    for (const [key, value] of Object.entries(values)) localStorage.setItem(STORAGE_KEYS[key], JSON.stringify(value));
    fakeBridge({ load_device_identity: () => deferred().promise });
    await bootPage();
    await waitFor(() => expect(document.querySelector('.app-shell')).not.toBeNull());
    await waitFor(() => expect(screen.getAllByText(text).length).toBeGreaterThan(0));
    const shell = document.querySelector('.app-shell');
    expect(shell.querySelectorAll('svg.lucide').length).toBeGreaterThan(10);
    expect(waitingIcons(shell)).toEqual([]);
  });

  it.each([
    ['asked to be spoken on a muted classroom', { speechRequested: true, audioStatus: 'muted' }],
    ['spoken', { audioStatus: 'spoken' }],
    ['shown as text only', { audioStatus: '' }],
  ])('the incoming-call banner of a call %s draws every icon at once', async (_, fields) => {
    await freshPage();
    const [{ IncomingCallBanner }, { renderWithServices }, { makeCall }] = await Promise.all([
      import('../../src/screens/classroom/notices/IncomingCallBanner.jsx'),
      import('../render.jsx'),
      import('../school/receiver/classroomSchool.js'),
    ]);
    const snapshot = Object.freeze({
      id: 'r1',
      activeCall: makeCall('a', fields),
      speechEnabled: false,
      speaking: false,
    });
    const receiver = { getSnapshot: () => snapshot, subscribe: () => () => {} };
    const { container } = renderWithServices(<IncomingCallBanner />, { app: { mode: 'classroom', receiver } });
    expect(container.querySelectorAll('svg.lucide').length).toBeGreaterThanOrEqual(4);
    expect(waitingIcons(container)).toEqual([]);
  });

  it('an icon the first frame does not draw waits here, as the checks above expect it to', async () => {
    await freshPage();
    const { Icon } = await import('../../src/kit/Icon.jsx');
    const { container } = await act(async () => render(<Icon name="history" />));
    expect(waitingIcons(container)).toHaveLength(1);
  });
});
