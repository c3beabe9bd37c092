import { describe, expect, it } from 'vitest';

import {
  createEmptyRoster,
  formatBytes,
  mapCall,
  mapCalls,
  mapClassInfo,
  mapDownloadStatus,
  mapPublication,
  mapPublications,
  mapRoster,
  mapTeacherProfile,
  subjectTheme,
} from '../../src/client/records.js';

describe('subjectTheme', () => {
  it.each([
    ['数学', 'math'],
    ['语文', 'chinese'],
    ['英语', 'english'],
    ['外语', 'english'],
    ['物理', 'physics'],
    ['化学', 'chemistry'],
    ['生物', 'biology'],
    ['地理', 'geography'],
    ['历史', 'history'],
    ['政治', 'history'],
    ['数学 ', 'default'],
    ['音乐', 'default'],
    ['', 'default'],
    [undefined, 'default'],
    ['constructor', 'default'],
  ])('%j -> %s', (subject, theme) => {
    expect(subjectTheme(subject)).toBe(theme);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [3221225472, '3.00 GB'],
    ['2048', '2 KB'],
    ['abc', '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [Number.NaN, '0 B'],
  ])('%j -> %s', (value, label) => {
    expect(formatBytes(value)).toBe(label);
  });
});

describe('mapDownloadStatus', () => {
  it.each([
    ['downloaded', 'ready'],
    ['queued', 'queued'],
    ['downloading', 'downloading'],
    ['verifying', 'verifying'],
    ['failed', 'failed'],
    ['offline', 'offline'],
    ['paused', 'paused'],
    ['ready', 'queued'],
    ['evicted', 'queued'],
    ['', 'queued'],
    [undefined, 'queued'],
  ])('%j -> %s', (status, mapped) => {
    expect(mapDownloadStatus(status)).toBe(mapped);
  });
});

describe('mapTeacherProfile', () => {
  const previous = {
    id: 't-1',
    teacherNumber: 'T100',
    name: '旧名字',
    subject: '语文',
    directory: '/home/li/课件',
    startup: false,
    notifications: false,
    callLocation: '三楼办公室',
  };

  it('keeps the local preferences and takes the service fields', () => {
    const profile = mapTeacherProfile(
      { id: 't-1', teacherNumber: 'T200', displayName: '李老师', defaultSubject: '物理' },
      previous,
    );
    expect(profile).toEqual({
      ...previous,
      teacherNumber: 'T200',
      name: '李老师',
      subject: '物理',
    });
  });

  it('keeps the previous teacher number when the service sends none', () => {
    expect(mapTeacherProfile({ id: 't-1', displayName: '李老师' }, previous).teacherNumber).toBe('T100');
  });

  it('fills defaults for a first load', () => {
    expect(mapTeacherProfile({ id: 't-9', displayName: '王老师' })).toEqual({
      id: 't-9',
      teacherNumber: '',
      name: '王老师',
      subject: '数学',
      directory: '',
      startup: true,
      notifications: true,
      callLocation: '',
    });
  });

  it('does not throw on nothing at all and returns a new record', () => {
    expect(mapTeacherProfile(undefined).subject).toBe('数学');
    expect(mapTeacherProfile({}, previous)).not.toBe(previous);
  });
});

describe('mapClassInfo', () => {
  it.each([
    [
      { id: 'c1', name: '初二(3)班', number: '823', subject: '数学', joinedAt: '2026-09-01T08:00:00Z', extra: 1 },
      { id: 'c1', name: '初二(3)班', number: '823', subject: '数学', joinedAt: '2026-09-01T08:00:00Z' },
    ],
    [
      { id: 'c2', name: '一班', number: 101 },
      { id: 'c2', name: '一班', number: '101', subject: '', joinedAt: null },
    ],
    [undefined, { id: '', name: '', number: '', subject: '', joinedAt: null }],
  ])('%j', (input, expected) => {
    expect(mapClassInfo(input)).toEqual(expected);
  });
});

const PUB = {
  id: 'p1',
  coursewareId: 'cw1',
  classId: 'c1',
  title: '勾股定理',
  subject: '数学',
  lessonDate: '2026-09-05',
  updatedAt: '2026-09-04T10:00:00Z',
  owner: { id: 't1', displayName: '李老师' },
  version: {
    id: 'v2',
    number: 2,
    sizeBytes: 3145728,
    uploadedAt: '2026-09-04T09:30:00Z',
    originalName: '勾股定理.pptx',
    sha256: 'ab'.repeat(32),
    mediaType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  },
};

function entry(versionId, downloadedAt, publicationId = 'p1') {
  return {
    publicationId,
    versionId,
    originalName: 'x.pptx',
    sha256: 'cd'.repeat(32),
    sizeBytes: 10,
    localPath: `/cache/${publicationId}/${versionId}.pptx`,
    downloadedAt,
  };
}

const withStatus = (status, progress, extra = {}) => ({ ...PUB, classroom: { status, progress, ...extra } });

describe('mapPublication', () => {
  it('builds every field of the item in order', () => {
    const item = mapPublication(withStatus('downloading', 40));
    expect(Object.keys(item)).toEqual([
      'id',
      'publicationId',
      'coursewareId',
      'versionId',
      'title',
      'subject',
      'teacher',
      'ownerId',
      'date',
      'size',
      'sizeMB',
      'sizeBytes',
      'uploadedAt',
      'version',
      'originalName',
      'sha256',
      'mediaType',
      'status',
      'progress',
      'serverDownloadStatus',
      'serverDownloadProgress',
      'theme',
      'classIds',
      'localPath',
      'openingPreviousVersion',
      'cachedVersionId',
      'previousLocalPath',
      'downloadErrorCode',
    ]);
    expect(item).toMatchObject({
      id: 'p1',
      publicationId: 'p1',
      coursewareId: 'cw1',
      versionId: 'v2',
      teacher: '李老师',
      ownerId: 't1',
      date: '2026-09-05',
      size: '3.0 MB',
      sizeMB: 3,
      sizeBytes: 3145728,
      uploadedAt: '2026-09-04T09:30:00Z',
      version: 2,
      status: 'downloading',
      progress: 40,
      serverDownloadStatus: 'downloading',
      serverDownloadProgress: 40,
      theme: 'math',
      classIds: ['c1'],
      localPath: '',
      openingPreviousVersion: false,
      cachedVersionId: '',
      previousLocalPath: '',
      downloadErrorCode: '',
    });
  });

  it.each([
    {
      name: 'current version cached wins over a failed report',
      pub: withStatus('failed', 12, { errorCode: 'DOWNLOAD_FAILED' }),
      entries: [entry('v2', '1700000000')],
      localCache: true,
      expected: {
        status: 'ready',
        progress: 100,
        serverDownloadProgress: 12,
        localPath: '/cache/p1/v2.pptx',
        cachedVersionId: 'v2',
        previousLocalPath: '',
        openingPreviousVersion: false,
        downloadErrorCode: 'DOWNLOAD_FAILED',
      },
    },
    {
      name: 'only an older version cached and a failed report stays failed but opens the old file',
      pub: withStatus('failed', 30),
      entries: [entry('v1', '1700000000')],
      localCache: true,
      expected: {
        status: 'failed',
        progress: 30,
        localPath: '/cache/p1/v1.pptx',
        cachedVersionId: 'v1',
        previousLocalPath: '/cache/p1/v1.pptx',
        openingPreviousVersion: true,
      },
    },
    {
      name: 'older version cached and the new one queued is an update',
      pub: withStatus('queued', 0),
      entries: [entry('v1', '1700000000')],
      localCache: true,
      expected: { status: 'update', openingPreviousVersion: true, cachedVersionId: 'v1' },
    },
    {
      name: 'older version cached and the service reporting downloaded is an update',
      pub: withStatus('downloaded', 100),
      entries: [entry('v1', '1700000000')],
      localCache: true,
      expected: { status: 'update', progress: 100 },
    },
    {
      name: 'downloaded on this classroom but nothing cached is evicted',
      pub: withStatus('downloaded', 100),
      entries: [],
      localCache: true,
      expected: { status: 'evicted', localPath: '', openingPreviousVersion: false },
    },
    {
      name: 'the same on a teacher load is ready without a local file',
      pub: withStatus('downloaded', 100),
      entries: [],
      localCache: false,
      expected: { status: 'ready', localPath: '', progress: 100, serverDownloadStatus: 'downloaded' },
    },
    {
      name: 'an unknown status is queued and the raw text is kept',
      pub: withStatus('teleporting', 'x'),
      entries: [],
      localCache: true,
      expected: { status: 'queued', serverDownloadStatus: 'teleporting', progress: 0, serverDownloadProgress: 0 },
    },
    {
      name: 'two older versions: the greater downloadedAt text is the previous one',
      pub: withStatus('downloading', 5),
      entries: [entry('v0', '1700000100'), entry('v1', '1700000200'), entry('vx', '1700000200')],
      localCache: true,
      expected: { status: 'downloading', cachedVersionId: 'v1', previousLocalPath: '/cache/p1/v1.pptx' },
    },
    {
      name: 'entries of other publications are ignored',
      pub: withStatus('queued', 0),
      entries: [entry('v9', '1700000000', 'p2')],
      localCache: true,
      expected: { status: 'queued', localPath: '', openingPreviousVersion: false },
    },
  ])('$name', ({ pub, entries, localCache, expected }) => {
    expect(mapPublication(pub, entries, { localCache })).toMatchObject(expected);
  });

  it('does not throw without version, owner or classroom and never yields NaN', () => {
    const item = mapPublication({ id: 'p3', classId: 'c1', updatedAt: '2026-09-01T00:00:00Z' });
    expect(item).toMatchObject({
      versionId: '',
      teacher: '',
      ownerId: '',
      size: '0 B',
      sizeMB: 0,
      sizeBytes: 0,
      uploadedAt: '2026-09-01T00:00:00Z',
      status: 'queued',
      serverDownloadStatus: 'queued',
    });
    expect(Number.isNaN(item.sizeMB)).toBe(false);
    expect(() => mapPublication(undefined)).not.toThrow();
  });

  it('mapPublications maps each element in order with the cache list', () => {
    const items = mapPublications(
      [withStatus('queued', 0), { ...withStatus('queued', 0), id: 'p2', version: { id: 'v7' } }],
      [entry('v7', '1', 'p2')],
      { localCache: true },
    );
    expect(items.map((item) => [item.id, item.status])).toEqual([
      ['p1', 'queued'],
      ['p2', 'ready'],
    ]);
    expect(mapPublications(undefined)).toEqual([]);
  });
});

describe('mapRoster', () => {
  it('maps an absent roster to the empty roster', () => {
    expect(mapRoster(undefined)).toEqual(createEmptyRoster());
    expect(createEmptyRoster()).toEqual({ revision: 0, students: [], history: [], updatedAt: null, updatedBy: '' });
  });

  it('maps the roster and its history in order', () => {
    const students = [{ id: 's1', name: '张三', number: '01', group: '', active: true }];
    const roster = mapRoster(
      { revision: '7', students, updatedAt: '2026-09-02T00:00:00Z', updatedBy: { displayName: '李老师' } },
      [
        {
          id: 'r7',
          resultingRevision: 7,
          createdAt: '2026-09-02T00:00:00Z',
          teacher: { id: 't1', displayName: '李老师' },
          label: '导入',
          studentCount: 1,
        },
        { id: 'r6', resultingRevision: 6, createdAt: '2026-09-01T00:00:00Z', label: '手动', studentCount: 0 },
      ],
    );
    expect(roster).toEqual({
      revision: 7,
      students,
      updatedAt: '2026-09-02T00:00:00Z',
      updatedBy: '李老师',
      history: [
        {
          id: 'r7',
          revision: 7,
          at: '2026-09-02T00:00:00Z',
          teacher: '李老师',
          teacherId: 't1',
          label: '导入',
          studentCount: 1,
        },
        {
          id: 'r6',
          revision: 6,
          at: '2026-09-01T00:00:00Z',
          teacher: '',
          teacherId: '',
          label: '手动',
          studentCount: 0,
        },
      ],
    });
    expect(roster.students).not.toBe(students);
  });
});

describe('mapCall', () => {
  const classes = [{ id: 'c1', name: '初二(3)班', number: '823' }];
  const base = {
    id: 'call-1',
    classId: 'c1',
    students: [{ id: 's1', name: '张三' }],
    teacher: { id: 't1', displayName: '李老师' },
    content: '请到办公室',
    location: '三楼',
    createdAt: '2026-09-05T08:00:00.000Z',
    expiresAt: '2026-09-05T08:10:00.000Z',
    cancelledAt: null,
    arrivedAt: null,
  };

  it('maps a delivered call with times in milliseconds', () => {
    const call = mapCall(
      {
        ...base,
        speechRequested: true,
        deliveries: [
          {
            deliveredAt: '2026-09-05T08:00:01.000Z',
            displayedAt: '2026-09-05T08:00:02.000Z',
            acknowledgedAt: '2026-09-05T08:00:03.000Z',
            dismissedAt: null,
            receiverInstanceId: 'win-1',
            audioStatus: 'spoken',
            spokenAt: '2026-09-05T08:00:04.000Z',
            audioError: '',
          },
          { receiverInstanceId: 'ignored' },
        ],
      },
      classes,
    );
    expect(call).toEqual({
      id: 'call-1',
      classId: 'c1',
      className: '初二(3)班',
      classNumber: '823',
      students: [{ id: 's1', name: '张三', number: '' }],
      teacherId: 't1',
      teacherName: '李老师',
      content: '请到办公室',
      location: '三楼',
      speechRequested: true,
      createdAt: Date.UTC(2026, 8, 5, 8, 0, 0),
      expiresAt: Date.UTC(2026, 8, 5, 8, 10, 0),
      cancelledAt: null,
      arrivedAt: null,
      deliveredAt: Date.UTC(2026, 8, 5, 8, 0, 1),
      displayedAt: Date.UTC(2026, 8, 5, 8, 0, 2),
      ackAt: Date.UTC(2026, 8, 5, 8, 0, 3),
      dismissedAt: null,
      receiverId: 'win-1',
      audioStatus: 'spoken',
      spokenAt: Date.UTC(2026, 8, 5, 8, 0, 4),
      audioError: '',
    });
  });

  it.each([
    [true, 'pending'],
    [false, 'not_requested'],
    [undefined, 'not_requested'],
  ])('without deliveries (speechRequested %j): null times, no receiver, audio %s', (speech, audio) => {
    const call = mapCall({ ...base, speechRequested: speech });
    expect(call).not.toHaveProperty('receiverId');
    expect(call).toMatchObject({
      deliveredAt: null,
      displayedAt: null,
      ackAt: null,
      dismissedAt: null,
      spokenAt: null,
      audioStatus: audio,
      className: '',
      classNumber: '',
    });
  });

  it('speechRequested is true only for exactly true', () => {
    expect(mapCall({ ...base, speechRequested: 'true' }).speechRequested).toBe(false);
  });

  it('turns unparsable times into null, never NaN', () => {
    const call = mapCall({ ...base, createdAt: 'not a time', expiresAt: '', deliveries: [{ deliveredAt: 'garbage' }] });
    expect(call.createdAt).toBeNull();
    expect(call.expiresAt).toBeNull();
    expect(call.deliveredAt).toBeNull();
    expect(call.receiverId).toBe('');
  });

  it('mapCalls maps each element and tolerates a missing list', () => {
    expect(mapCalls([base, { ...base, id: 'call-2' }], classes).map((call) => call.id)).toEqual(['call-1', 'call-2']);
    expect(mapCalls(undefined)).toEqual([]);
  });
});
