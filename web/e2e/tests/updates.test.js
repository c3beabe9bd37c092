// A new version of published courseware: the publication keeps its id, the classroom sees an update for
// the version it has cached, downloads the new one next to it, and pruning keeps what is protected.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { buildPptx, startEnvironment } from '../lib/environment.js';
import {
  COURSEWARE,
  createClass,
  downloadInPage,
  newTeacher,
  publish,
  queueDownloadInPage,
  registerAndJoin,
  sha256,
  syncClassroom,
} from '../lib/main-road.js';

test(
  'a new version: same publication, "update" on the classroom, both versions cached, pruning',
  { timeout: 240_000 },
  async (t) => {
    const env = await startEnvironment(t);
    const classroom = await env.computer('classroom');
    const teacher = await env.computer('teacher');
    const first = buildPptx({ title: COURSEWARE.title, subtitle: '第一版' });
    const second = buildPptx({ title: COURSEWARE.title, subtitle: '第二版，加了练习题' });
    assert.notEqual(sha256(first), sha256(second));

    const { klass, published, v1 } = await env.step('set up: class, teacher, first version downloaded', async () => {
      const created = await createClass(classroom);
      await registerAndJoin(teacher, newTeacher(), created);
      const item = await publish(teacher, first, created.id);
      const [file] = await syncClassroom(classroom);
      const { outcome } = await downloadInPage(classroom, file);
      assert.ok(outcome.ok, `download_courseware failed: ${JSON.stringify(outcome.failure)}`);
      return { klass: created, published: item, v1: outcome.value.entry };
    });

    const updated = await env.step('teacher: upload a new version to the class (XHR multipart)', async () => {
      const outcome = await teacher.page.evaluate(
        async ({ base64, meta, coursewareId, classId }) => {
          const { rt } = window.journey;
          const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const file = new File([data], meta.fileName);
          const form = {
            file,
            title: meta.title,
            subject: meta.subject,
            lessonDate: meta.lessonDate,
            classIds: [classId],
          };
          return window.vellora.settle(
            (async () => {
              await rt.api.uploadCoursewareVersion(coursewareId, form, { idempotencyKey: crypto.randomUUID() });
              const details = await rt.api.coursewareDetails(coursewareId);
              const listed = await rt.api.listClassCourseware(classId);
              return { versions: details.courseware?.versions ?? [], listed: listed.courseware };
            })(),
          );
        },
        {
          base64: second.toString('base64'),
          meta: COURSEWARE,
          coursewareId: published.coursewareId,
          classId: klass.id,
        },
      );
      assert.ok(outcome.ok, `uploadCoursewareVersion failed: ${JSON.stringify(outcome.failure)}`);
      assert.deepEqual(outcome.value.versions.map((v) => v.number).sort(), [1, 2]);
      const [item] = outcome.value.listed;
      assert.equal(item.id, published.id, 'the publication keeps its id across versions');
      assert.equal(item.version.number, 2);
      assert.notEqual(item.version.id, published.version.id);
      assert.equal(item.version.sha256, sha256(second));
      return item;
    });

    const file = await env.step('classroom: the sync shows an update over the cached first version', async () => {
      const files = await syncClassroom(classroom);
      assert.equal(files.length, 1);
      const [item] = files;
      assert.equal(item.publicationId, published.id);
      assert.equal(item.versionId, updated.version.id);
      assert.equal(item.status, 'update');
      assert.equal(item.openingPreviousVersion, true, 'until then the first version opens');
      assert.equal(item.previousLocalPath, v1.localPath);
      return item;
    });

    const v2 = await env.step(
      'classroom: the download queue fetches the new version beside the first; both are cached',
      async () => {
        const result = await queueDownloadInPage(classroom, file, { classroom: { cacheLimit: 20 } });
        assert.deepEqual(result.notices, []);
        assert.equal(result.progress.at(-1)?.status, 'downloaded');
        assert.equal(result.item.status, 'ready');
        assert.equal(result.item.openingPreviousVersion, false, 'the new version opens from now on');
        const entry = { ...result.item, versionId: result.item.cachedVersionId };
        assert.equal(entry.versionId, updated.version.id);
        assert.notEqual(entry.localPath, v1.localPath);
        assert.equal(sha256(fs.readFileSync(entry.localPath)), sha256(second));
        assert.equal(sha256(fs.readFileSync(v1.localPath)), sha256(first), 'the first version is still there');
        const entries = await classroom.page.evaluate(() => window.vellora.native.listCoursewareCache());
        assert.deepEqual(entries.map((e) => e.versionId).sort(), [v1.versionId, entry.versionId].sort());
        // A fresh snapshot (as at the next start) joins the cache: the current version is ready.
        const files = await classroom.page.evaluate(async () => {
          const { workspace, native } = window.vellora;
          const snapshot = await workspace.fetchClassroomSnapshot(
            window.journey.rt.api,
            await native.listCoursewareCache(),
          );
          return snapshot.files;
        });
        assert.equal(files[0].status, 'ready');
        assert.equal(files[0].localPath, entry.localPath);
        return entry;
      },
    );

    await env.step('classroom: pruning to one file keeps the protected current version', async () => {
      const result = await classroom.page.evaluate(
        async ({ keep, maxBytes }) => {
          const { native, settle } = window.vellora;
          const pruned = await settle(native.pruneCoursewareCache(maxBytes, [keep]));
          return { pruned, entries: await native.listCoursewareCache() };
        },
        { keep: v2.versionId, maxBytes: v2.sizeBytes },
      );
      assert.ok(result.pruned.ok, `prune_courseware_cache failed: ${JSON.stringify(result.pruned.failure)}`);
      assert.deepEqual(
        result.entries.map((e) => e.versionId),
        [v2.versionId],
      );
      assert.equal(fs.existsSync(v1.localPath), false, 'the older file is gone from the disk');
      assert.equal(fs.existsSync(v2.localPath), true);
    });
  },
);
