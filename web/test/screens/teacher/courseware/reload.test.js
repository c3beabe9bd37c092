import { describe, expect, it, vi } from 'vitest';

import { refreshClassCourseware } from '../../../../src/screens/teacher/courseware/reload.js';
import { deferred } from '../../../support.js';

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
    const { app } = appWith(
      [],
      vi.fn(async (id) => {
        if (id === 'c2') throw new Error('服务暂停');
        return { courseware: [publication('n1', 'c1')] };
      }),
    );
    await expect(refreshClassCourseware(app, ['c1', 'c2'])).rejects.toThrow('服务暂停');
    expect(app.setFiles).not.toHaveBeenCalled();
  });
});
