'use strict';
// Uploaded courseware bytes: files in the state folder when the state is kept on disk, else buffers in memory.
const fs = require('node:fs');
const path = require('node:path');
const { Readable } = require('node:stream');
const { writeFileAtomic } = require('./tls');

class BlobStore {
  constructor(dir) {
    this.dir = dir;
    this.memory = new Map();
    if (dir) fs.mkdirSync(dir, { recursive: true });
  }

  file(id) {
    if (!/^[0-9a-f-]{36}$/.test(id)) throw new Error('bad blob id');
    return path.join(this.dir, `${id}.bin`);
  }

  put(id, buffer) {
    if (this.dir) writeFileAtomic(this.file(id), buffer, 0o600);
    else this.memory.set(id, buffer);
  }

  has(id) {
    return this.dir ? fs.existsSync(this.file(id)) : this.memory.has(id);
  }

  // Bytes start..end inclusive as a stream.
  stream(id, start, end) {
    if (this.dir) return fs.createReadStream(this.file(id), { start, end });
    const buf = this.memory.get(id) || Buffer.alloc(0);
    return Readable.from([buf.subarray(start, end + 1)]);
  }

  remove(id) {
    if (this.dir) fs.rmSync(this.file(id), { force: true });
    else this.memory.delete(id);
  }
}

module.exports = { BlobStore };
