// The roster and a student call, end to end: the teacher saves the class list (a stale save is refused
// with ROSTER_CONFLICT), the classroom's sync brings it; the teacher calls a student, the classroom's long
// poll wakes, its sync shows the call, its receipts go through the native side, and the teacher's event
// stream and call list report them.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import test from 'node:test';
import { startEnvironment } from '../lib/environment.js';
import { createClass, newTeacher, registerAndJoin, syncClassroom } from '../lib/main-road.js';

const header = (entry, name) => entry.headers?.[name];
const STUDENTS = [
  { name: '张三', number: '01', group: '一组', active: true },
  { name: '李四', number: '02', group: '二组', active: true },
];

test('roster and student call: saved, synced, called, woken, received, displayed, acknowledged', { timeout: 240_000 }, async (t) => {
  const env = await startEnvironment(t);
  const classroom = await env.computer('classroom');
  const teacher = await env.computer('teacher');
  const klass = await env.step('set up: class and teacher', async () => {
    const created = await createClass(classroom);
    await registerAndJoin(teacher, newTeacher(), created);
    await syncClassroom(classroom);
    return created;
  });

  const students = await env.step('teacher: save the class list (direct call)', async () => {
    const result = await teacher.page.evaluate(
      async ({ classId, list }) => {
        const { rt } = window.journey;
        await rt.api.saveRoster(classId, { expectedRevision: 0, students: list, label: `添加学生：${list[0].name}` });
        return (await rt.api.getRoster(classId)).roster;
      },
      { classId: klass.id, list: STUDENTS },
    );
    assert.equal(result.revision, 1);
    assert.deepEqual(
      result.students.map((s) => [s.name, s.number, s.group, s.active]),
      STUDENTS.map((s) => [s.name, s.number, s.group, s.active]),
    );
    for (const student of result.students) assert.ok(student.id, 'new students get service ids');
    return result.students;
  });

  await env.step('teacher: a save against an old revision is refused with ROSTER_CONFLICT', async () => {
    const outcome = await teacher.page.evaluate(
      async ({ classId, list }) => {
        const { rt } = window.journey;
        return window.vellora.settle(rt.api.saveRoster(classId, { expectedRevision: 0, students: list, label: '清空班级名单' }));
      },
      { classId: klass.id, list: [] },
    );
    assert.equal(outcome.ok, false);
    assert.equal(outcome.failure.kind, 'ApiError');
    assert.equal(outcome.failure.code, 'ROSTER_CONFLICT');
    assert.notEqual(outcome.failure.text, '', 'the service sentence is shown as is');
    assert.ok(outcome.failure.requestId, 'the request id is readable across origins');
  });

  await env.step('classroom: the incremental sync brings the class list', async () => {
    await syncClassroom(classroom);
    const roster = await classroom.page.evaluate((classId) => window.journey.state.school.rosters[classId], klass.id);
    assert.equal(roster.revision, 1);
    assert.deepEqual(
      roster.students.map((s) => s.id),
      students.map((s) => s.id),
    );
  });

  await env.step('teacher: open the event stream', async () => {
    await teacher.page.evaluate(async () => {
      const { rt } = window.journey;
      window.journey.stream = window.vellora.openEventStream(`${rt.api.baseUrl}/teacher/events`, { token: rt.api.getToken() });
      await window.journey.stream.waitFor((e) => e.type === 'ready');
    });
  });

  const callId = crypto.randomUUID();
  await env.step('teacher calls a student while the classroom waits; the long poll wakes', async () => {
    await classroom.page.evaluate(() => {
      const { rt, state } = window.journey;
      window.journey.wait = window.vellora.settle(rt.api.classroomEventWait(state.cursor, { waitSeconds: 30 }));
    });
    const call = await teacher.page.evaluate(
      async ({ classId, studentId, id }) => {
        const { rt } = window.journey;
        const body = { studentIds: [studentId], content: '请到办公室来一下', location: '办公室', speechRequested: false, expiresMinutes: 5 };
        return (await rt.api.createCall(classId, body, id)).call;
      },
      { classId: klass.id, studentId: students[0].id, id: callId },
    );
    assert.equal(call.id, callId, "a page-sent call's id is its composer's key");
    assert.deepEqual(
      call.students.map((s) => s.id),
      [students[0].id],
    );
    const woke = await classroom.page.evaluate(() => window.journey.wait);
    assert.ok(woke.ok, `classroom_event_wait failed: ${JSON.stringify(woke.failure)}`);
    assert.equal(woke.value.status, 'changed');
    assert.equal(woke.value.event?.type, 'call.created');
  });

  await env.step('classroom: the sync shows the call; its receipts go through the native side', async () => {
    await syncClassroom(classroom);
    const result = await classroom.page.evaluate(async (id) => {
      const { rt, state } = window.journey;
      const call = state.school.calls.find((c) => c.id === id);
      const receiverInstanceId = crypto.randomUUID();
      const answers = [];
      for (const stage of ['received', 'received', 'displayed', 'acknowledged']) {
        answers.push(await rt.api.callReceipt(id, { stage, receiverInstanceId }));
      }
      return { call, answers, receiverInstanceId };
    }, callId);
    assert.equal(result.call?.content, '请到办公室来一下');
    assert.equal(result.call?.location, '办公室');
    assert.equal(result.call?.deliveredAt ?? null, null, 'not yet received');
    const [received, repeated, displayed, acknowledged] = result.answers;
    assert.notEqual(received.status, 'ignored');
    assert.ok(received.delivery?.deliveredAt);
    assert.notEqual(repeated.status, 'ignored', 'a repeated stage is not ignored');
    assert.ok(repeated.delivery?.deliveredAt, 'and still carries the delivery');
    assert.ok(displayed.delivery?.displayedAt);
    assert.equal(displayed.delivery?.receiverInstanceId, result.receiverInstanceId);
    assert.ok(acknowledged.delivery?.acknowledgedAt);
    const { requests } = await env.requests(0);
    const receipts = requests.filter((r) => r.method === 'PUT' && r.path === `/v1/classroom/calls/${callId}/receipt`);
    assert.equal(receipts.length, 4);
    for (const receipt of receipts) {
      assert.equal(header(receipt, 'origin'), undefined, 'sent by the native side');
      assert.ok(header(receipt, 'idempotency-key'));
    }
    assert.equal(new Set(receipts.map((r) => header(r, 'idempotency-key'))).size, 4, 'a fresh key per receipt');
  });

  await env.step('teacher: the stream reports the acknowledgement; the call list shows it', async () => {
    const result = await teacher.page.evaluate(
      async ({ classId, id }) => {
        const { rt, stream, records } = { ...window.journey, records: window.vellora.records };
        const event = await stream.waitFor(
          (e) => e.json?.type === 'call.updated' && e.json?.payload?.callId === id && e.json?.payload?.delivery?.acknowledgedAt,
        );
        const listed = await rt.api.listCalls(classId, 100);
        const mapped = records.mapCalls(listed.calls, [{ id: classId, name: '', number: '' }]);
        await stream.close();
        return { event: event.json, mapped: mapped.find((c) => c.id === id) };
      },
      { classId: klass.id, id: callId },
    );
    assert.equal(result.event.classId, klass.id);
    assert.ok(result.mapped, 'the call is listed');
    assert.ok(result.mapped.ackAt, 'acknowledged');
    assert.ok(result.mapped.displayedAt, 'displayed');
    assert.ok(result.mapped.deliveredAt, 'received');
  });
});
