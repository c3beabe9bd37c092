import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  collectProtectedVersionIds,
  createGenerationCounter,
  createLogoutReset,
  createRequestGuard,
  downloadTextFile,
  formatIsoMinute,
  isOwnCourseware,
  joinCacheEntries,
  publicationKey,
  refreshClassCourseware,
  shownClass,
  todayText,
  versionLabel,
  versionNumber,
} from '../../src/frame/helpers.js';
import { deferred } from '../support.js';

const item = (overrides) => ({
  id: 'p1',
  publicationId: 'p1',
  versionId: 'v2',
  status: 'queued',
  progress: 0,
  localPath: '',
  cachedVersionId: '',
  previousLocalPath: '',
  openingPreviousVersion: false,
  ...overrides,
});

const entry = (versionId, downloadedAt, publicationId = 'p1') => ({
  publicationId,
  versionId,
  localPath: `/c/${publicationId}/${versionId}.pptx`,
  downloadedAt,
});

describe('publicationKey', () => {
  it.each([
    [{ publicationId: 'p1', id: 'x' }, 'p1'],
    [{ id: 'x' }, 'x'],
    [{ publicationId: '', id: 'x' }, 'x'],
    [undefined, ''],
  ])('%j -> %j', (value, key) => {
    expect(publicationKey(value)).toBe(key);
  });
});

describe('collectProtectedVersionIds', () => {
  const items = [
    item({ publicationId: 'p1', versionId: 'v2', cachedVersionId: 'v1' }),
    item({ publicationId: 'p2', versionId: 'v5', cachedVersionId: '' }),
    item({ publicationId: '', id: 'p3', versionId: 'v7', cachedVersionId: 'v7' }),
    item({ publicationId: 'p4', versionId: 'v9', cachedVersionId: 'v8' }),
  ];

  it.each([
    ['a set', new Set(['p1', 'p2', 'p3'])],
    ['a list', ['p1', 'p2', 'p3']],
  ])('keeps the new and the cached version of the active items given as %s', (_name, active) => {
    expect(collectProtectedVersionIds(items, active)).toEqual(['v2', 'v1', 'v5', 'v7']);
  });

  it('yields nothing for inactive items', () => {
    expect(collectProtectedVersionIds(items, [])).toEqual([]);
    expect(collectProtectedVersionIds(items, undefined)).toEqual([]);
  });
});

describe('joinCacheEntries', () => {
  it.each([
    {
      name: 'downloading at 40 % without any cache entry stays downloading at 40 %',
      item: item({ status: 'downloading', progress: 40 }),
      entries: [],
      expected: { status: 'downloading', progress: 40, localPath: '', openingPreviousVersion: false },
    },
    {
      name: 'queued without any cache entry stays queued',
      item: item({ status: 'queued', progress: 0 }),
      entries: [],
      expected: { status: 'queued', progress: 0 },
    },
    {
      name: 'ready whose file was pruned becomes evicted with progress 0',
      item: item({ status: 'ready', progress: 100, localPath: '/c/p1/v2.pptx', cachedVersionId: 'v2' }),
      entries: [entry('v9', '1', 'p9')],
      expected: { status: 'evicted', progress: 0, localPath: '', cachedVersionId: '', previousLocalPath: '' },
    },
    {
      name: 'update whose old file was pruned becomes evicted',
      item: item({ status: 'update', progress: 0, localPath: '/c/p1/v1.pptx', openingPreviousVersion: true }),
      entries: [],
      expected: { status: 'evicted', openingPreviousVersion: false },
    },
    {
      name: 'failed with an older version cached stays failed and opens the old file',
      item: item({ status: 'failed', progress: 30 }),
      entries: [entry('v1', '1700000000')],
      expected: { status: 'failed', progress: 30, localPath: '/c/p1/v1.pptx', cachedVersionId: 'v1', previousLocalPath: '/c/p1/v1.pptx', openingPreviousVersion: true },
    },
    {
      name: 'ready with only an older version left becomes update',
      item: item({ status: 'ready', progress: 100 }),
      entries: [entry('v0', '1700000001'), entry('v1', '1700000002'), entry('vx', '1700000002')],
      expected: { status: 'update', cachedVersionId: 'v1' },
    },
    {
      name: 'the current version cached is ready at 100',
      item: item({ status: 'verifying', progress: 99, previousLocalPath: '/c/p1/v1.pptx', openingPreviousVersion: true }),
      entries: [entry('v1', '1'), entry('v2', '2')],
      expected: { status: 'ready', progress: 100, localPath: '/c/p1/v2.pptx', cachedVersionId: 'v2', previousLocalPath: '', openingPreviousVersion: false },
    },
    {
      name: 'paused without cache keeps its progress',
      item: item({ status: 'paused', progress: 55 }),
      entries: [],
      expected: { status: 'paused', progress: 55 },
    },
    {
      name: 'failed without cache loses its progress',
      item: item({ status: 'failed', progress: 55 }),
      entries: [],
      expected: { status: 'failed', progress: 0 },
    },
  ])('$name', ({ item: before, entries, expected }) => {
    const [after] = joinCacheEntries([before], entries);
    expect(after).toMatchObject(expected);
    expect(after).not.toBe(before);
  });
});

describe('date helpers', () => {
  it.each([
    ['2026-09-05T08:30:15.123+08:00', '2026-09-05 08:30'],
    ['2026-09-05T08:30:15Z', '2026-09-05 08:30'],
    ['2026-09-05', '2026-09-05'],
    ['', '刚刚'],
    [null, '刚刚'],
    [undefined, '刚刚'],
  ])('formatIsoMinute(%j) -> %j', (value, text) => {
    expect(formatIsoMinute(value)).toBe(text);
  });

  it('todayText gives the local date with two-digit month and day', () => {
    expect(todayText(new Date(2026, 0, 7, 23, 59))).toBe('2026-01-07');
    expect(todayText()).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });
});

describe('version helpers', () => {
  it.each([
    ['v3', 3],
    ['V12', 12],
    [4, 4],
    ['', 1],
    [null, 1],
    ['vx', 1],
    ['v0', 1],
    [0, 1],
    ['vv2', 1],
    ['2.5', 2.5],
  ])('versionNumber(%j) = %j', (value, number) => {
    expect(versionNumber(value)).toBe(number);
  });

  it.each([
    [2, 'v2'],
    ['V2', 'v2'],
    ['v2', 'v2'],
    ['', 'v1'],
    [undefined, 'v1'],
    ['beta', 'vbeta'],
  ])('versionLabel(%j) = %j', (value, label) => {
    expect(versionLabel(value)).toBe(label);
  });
});

describe('shownClass', () => {
  const classes = [{ id: 'c1' }, { id: 'c2' }];
  it('the active class, else the first', () => {
    expect(shownClass(classes, 'c2').id).toBe('c2');
    expect(shownClass(classes, 'gone').id).toBe('c1');
    expect(shownClass([], '')).toBe(null);
  });
});

describe('isOwnCourseware', () => {
  const profile = { id: 't1', name: '王老师' };
  it.each([
    ['the owner id matches', { ownerId: 't1', teacher: '别人' }, true],
    ['another owner id, even with the same name', { ownerId: 't2', teacher: '王老师' }, false],
    ['no owner id and the same teacher name', { ownerId: '', teacher: '王老师' }, true],
    ['no owner id and another name', { teacher: '李老师' }, false],
    ['nothing', undefined, false],
  ])('%s -> %j', (_name, item, own) => {
    expect(isOwnCourseware(item, profile)).toBe(own);
  });
});

describe('createRequestGuard', () => {
  it('a ticket goes stale on a newer begin, on invalidating its key or everything, and on an epoch change', () => {
    let epoch = 0;
    const guard = createRequestGuard(() => epoch);
    const cases = [
      ['a newer begin for the key', () => guard.begin('roster:A')],
      ['invalidate(key)', () => guard.invalidate('roster:A')],
      ['invalidate()', () => guard.invalidate()],
      ['an epoch change', () => {
        epoch += 1;
      }],
    ];
    for (const [name, stale] of cases) {
      const ticket = guard.begin('roster:A');
      const other = guard.begin('roster:B');
      expect(ticket.isCurrent(), name).toBe(true);
      stale();
      expect(ticket.isCurrent(), name).toBe(false);
      const otherKept = name === 'a newer begin for the key' || name === 'invalidate(key)';
      expect(other.isCurrent(), name).toBe(otherKept);
    }
  });

  it('finish removes the key only for its own ticket', () => {
    const guard = createRequestGuard();
    const old = guard.begin('k');
    const fresh = guard.begin('k');
    old.finish();
    expect(fresh.isCurrent()).toBe(true);
    fresh.finish();
    expect(fresh.isCurrent()).toBe(false);
  });
});

describe('createGenerationCounter', () => {
  it('a captured value is current until something advances', () => {
    const counter = createGenerationCounter();
    const captured = counter.capture();
    expect(captured).toBe(0);
    expect(counter.isCurrent(captured)).toBe(true);
    expect(counter.advance()).toBe(1);
    expect(counter.isCurrent(captured)).toBe(false);
    expect(counter.isCurrent(counter.capture())).toBe(true);
  });
});

describe('createLogoutReset', () => {
  const setters = () => ({
    setProfile: vi.fn(),
    setClasses: vi.fn(),
    setFiles: vi.fn(),
    setActiveClassId: vi.fn(),
    replaceSchool: vi.fn(),
    setMode: vi.fn(),
    setView: vi.fn(),
    setSetupStep: vi.fn(),
  });

  it('signs out through the runtime, then lands on the teacher sign-in with everything empty', async () => {
    const order = [];
    const parts = setters();
    for (const [name, fn] of Object.entries(parts)) fn.mockImplementation(() => order.push(name));
    const runtime = { logoutTeacher: vi.fn(async () => order.push('runtime')) };
    await createLogoutReset({ runtime, ...parts })({ purgeAccountData: true });

    expect(runtime.logoutTeacher).toHaveBeenCalledWith({ purgeAccountData: true });
    expect(order[0]).toBe('runtime');
    expect(parts.setProfile).toHaveBeenCalledWith({ id: '', teacherNumber: '', name: '', subject: '数学' });
    expect(parts.setClasses).toHaveBeenCalledWith([]);
    expect(parts.setFiles).toHaveBeenCalledWith([]);
    expect(parts.setActiveClassId).toHaveBeenCalledWith('');
    expect(parts.replaceSchool).toHaveBeenCalledWith({ schema: 1, rosters: {}, calls: [] });
    expect(parts.setMode).toHaveBeenCalledWith('teacher');
    expect(parts.setView).toHaveBeenCalledWith('teacher');
    expect(parts.setSetupStep).toHaveBeenCalledWith('teacher-auth');
  });

  it('passes an empty record by default', async () => {
    const runtime = { logoutTeacher: vi.fn(async () => {}) };
    await createLogoutReset({ runtime, ...setters() })();
    expect(runtime.logoutTeacher).toHaveBeenCalledWith({});
  });

  it('a failed sign-out reaches the caller and resets nothing', async () => {
    const parts = setters();
    const failure = new Error('无法读取本机身份信息');
    const runtime = { logoutTeacher: vi.fn(async () => Promise.reject(failure)) };
    await expect(createLogoutReset({ runtime, ...parts })()).rejects.toBe(failure);
    for (const fn of Object.values(parts)) expect(fn).not.toHaveBeenCalled();
  });
});

describe('downloadTextFile', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('clicks a temporary link to a BOM-prefixed UTF-8 blob and releases it after 1 s', async () => {
    vi.useFakeTimers();
    const blobs = [];
    URL.createObjectURL = vi.fn((blob) => {
      blobs.push(blob);
      return 'blob:vellora/1';
    });
    URL.revokeObjectURL = vi.fn();
    const clicked = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function record() {
      clicked.push({ href: this.getAttribute('href'), download: this.download, attached: this.isConnected });
    });

    downloadTextFile('一班-班级信息.txt', '班级号 1001');
    expect(clicked).toEqual([{ href: 'blob:vellora/1', download: '一班-班级信息.txt', attached: true }]);
    expect(document.querySelectorAll('a')).toHaveLength(0);
    expect(blobs[0].type).toBe('text/plain;charset=utf-8');
    const bytes = new Uint8Array(await blobs[0].arrayBuffer());
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes)).toBe('班级号 1001');

    vi.advanceTimersByTime(999);
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:vellora/1');
    click.mockRestore();
  });
});

describe('refreshClassCourseware', () => {
  const publication = (id, classId) => ({ id, classId, title: id, version: { id: `${id}-v`, number: 1 } });

  function appWith(files, listClassCourseware) {
    let current = files;
    return {
      app: {
        api: { listClassCourseware },
        setFiles: vi.fn((next) => {
          current = typeof next === 'function' ? next(current) : next;
        }),
      },
      files: () => current,
    };
  }

  it('reloads the distinct classes at once and replaces their items in class order', async () => {
    const gates = { c1: deferred(), c2: deferred() };
    const list = vi.fn((id) => gates[id].promise);
    const { app, files } = appWith(
      [
        { id: 'old1', classIds: ['c1'] },
        { id: 'keep', classIds: ['c3'] },
        { id: 'old2', classIds: ['c2'] },
      ],
      list,
    );
    const done = refreshClassCourseware(app, ['c2', 'c1', '', 'c2', null]);
    expect(list.mock.calls.map(([id]) => id)).toEqual(['c2', 'c1']);
    gates.c1.resolve({ courseware: [publication('n1', 'c1')] });
    gates.c2.resolve({ courseware: [publication('n2', 'c2')] });
    await done;
    expect(files().map((item) => item.id)).toEqual(['keep', 'n2', 'n1']);
    expect(files()[1]).toMatchObject({ status: 'queued', localPath: '', classIds: ['c2'] });
  });

  it('changes nothing when one class fails', async () => {
    const { app } = appWith([], vi.fn(async (id) => {
      if (id === 'c2') throw new Error('服务暂停');
      return { courseware: [publication('n1', 'c1')] };
    }));
    await expect(refreshClassCourseware(app, ['c1', 'c2'])).rejects.toThrow('服务暂停');
    expect(app.setFiles).not.toHaveBeenCalled();
  });
});
