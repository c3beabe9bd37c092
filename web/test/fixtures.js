// Calls as the tests build them: one to 张三 from 王老师, in the page's form (as the school store holds it)
// and in the service's form (as a sync answer carries it), each with `fields` over the defaults.

/** A call `id` in the page's form, made at `at` for ten minutes: nothing received, shown or spoken yet. */
export const pageCall = (id, fields = {}, at = Date.now()) => ({
  id,
  classId: 'c1',
  className: '',
  classNumber: '',
  students: [{ id: 's1', name: '张三', number: '01' }],
  teacherId: 't1',
  teacherName: '王老师',
  content: `请张三到办公室（${id}）`,
  location: '',
  speechRequested: false,
  createdAt: at,
  expiresAt: at + 10 * 60_000,
  cancelledAt: null,
  arrivedAt: null,
  deliveredAt: null,
  displayedAt: null,
  ackAt: null,
  dismissedAt: null,
  spokenAt: null,
  receiverId: '',
  audioStatus: 'not_requested',
  audioError: '',
  ...fields,
});

/** The same call in the service's form, with no delivery yet. */
export const serviceCall = (id, fields = {}, at = Date.now()) => ({
  id,
  classId: 'c1',
  students: [{ id: 's1', name: '张三', number: '01' }],
  teacher: { id: 't1', displayName: '王老师' },
  content: `请张三到办公室（${id}）`,
  speechRequested: false,
  createdAt: new Date(at).toISOString(),
  expiresAt: new Date(at + 10 * 60_000).toISOString(),
  deliveries: [],
  ...fields,
});
