'use strict';
// The service's state: one plain record, kept in memory and, with a state folder, written to state.json after
// every change (atomically, coalesced). Class events live here too: one sequence for the whole service, so every
// cursor and event id is a decimal number that only ever grows.
const fs = require('node:fs');
const path = require('node:path');
const { EventEmitter } = require('node:events');
const { writeFileAtomic } = require('./tls');
const { BlobStore } = require('./blobs');

const STATE_VERSION = 1;
const EVENTS_KEPT = 5000;
const EVENTS_KEPT_PER_CLASS = 1000;

function emptyState(now) {
  return {
    version: STATE_VERSION,
    // A fresh state numbers its events from the current time in milliseconds, so a client that still holds a
    // cursor from an earlier run of the service is never ahead of the new one.
    seq: now,
    eventsTrimmedThrough: 0,
    teachers: {},
    devices: {},
    sessions: {},
    classes: {},
    memberships: [],
    courseware: {},
    publications: {},
    receipts: {},
    calls: {},
    events: [],
    seed: null,
  };
}

class Store extends EventEmitter {
  constructor({ stateDir, persist, clock }) {
    super();
    this.setMaxListeners(0);
    this.clock = clock;
    this.file = persist && stateDir ? path.join(stateDir, 'state.json') : null;
    this.blobs = new BlobStore(persist && stateDir ? path.join(stateDir, 'files') : null);
    this.state = null;
    if (this.file && fs.existsSync(this.file)) {
      const loaded = JSON.parse(fs.readFileSync(this.file, 'utf8'));
      if (loaded.version !== STATE_VERSION) throw new Error(`${this.file}: unknown state version ${loaded.version}`);
      this.state = loaded;
    }
    if (!this.state) this.state = emptyState(clock.now());
    this.saveTimer = null;
  }

  now() {
    return this.clock.now();
  }

  changed() {
    if (!this.file || this.saveTimer) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.flush();
    }, 100);
    this.saveTimer.unref();
  }

  flush() {
    if (!this.file) return;
    if (this.saveTimer) {
      clearTimeout(this.saveTimer);
      this.saveTimer = null;
    }
    writeFileAtomic(this.file, JSON.stringify(this.state), 0o600);
  }

  // ---- class events ---------------------------------------------------------------------------------------

  // Appends a class event and wakes every waiter. audience: teacher ids that see it although they are no longer
  // members of the class (a teacher removed from it).
  emitClassEvent(classId, type, payload = {}, audience = []) {
    const s = this.state;
    s.seq += 1;
    const event = { id: s.seq, classId, type, payload, createdAt: this.now(), audience };
    s.events.push(event);
    this.trimEvents(classId);
    this.changed();
    this.emit('class-event', event);
    return event;
  }

  trimEvents(classId) {
    const s = this.state;
    const trimOne = (index) => {
      const [gone] = s.events.splice(index, 1);
      s.eventsTrimmedThrough = Math.max(s.eventsTrimmedThrough, gone.id);
      const klass = s.classes[gone.classId];
      if (klass) klass.eventsTrimmedThrough = Math.max(klass.eventsTrimmedThrough || 0, gone.id);
    };
    let count = 0;
    for (const e of s.events) if (e.classId === classId) count += 1;
    while (count > EVENTS_KEPT_PER_CLASS) {
      trimOne(s.events.findIndex((e) => e.classId === classId));
      count -= 1;
    }
    while (s.events.length > EVENTS_KEPT) trimOne(0);
  }

  classHead(classId) {
    const events = this.state.events;
    for (let i = events.length - 1; i >= 0; i -= 1) if (events[i].classId === classId) return events[i].id;
    const klass = this.state.classes[classId];
    return klass ? Math.max(klass.eventsTrimmedThrough || 0, klass.baseCursor || 0) : 0;
  }

  classEventsAfter(classId, after) {
    return this.state.events.filter((e) => e.classId === classId && e.id > after);
  }

  // ---- lookups --------------------------------------------------------------------------------------------

  teacher(id) {
    const t = this.state.teachers[id];
    return t && !t.deletedAt ? t : null;
  }

  membership(classId, teacherId) {
    return this.state.memberships.find((m) => m.classId === classId && m.teacherId === teacherId) || null;
  }

  classMembers(classId) {
    return this.state.memberships.filter((m) => m.classId === classId);
  }

  teacherMemberships(teacherId) {
    return this.state.memberships.filter((m) => m.teacherId === teacherId);
  }

  classPublications(classId) {
    return Object.values(this.state.publications).filter((p) => p.classId === classId);
  }

  classCalls(classId) {
    return Object.values(this.state.calls).filter((c) => c.classId === classId);
  }
}

module.exports = { Store };
