// A student call read aloud in the real window: a teacher program sends a call from the roster, the classroom
// program shows it and reads it with its Mandarin voice, and the teacher's call log shows "语音已播报" only
// after the audio has been played. The machine has no sound card, so the classroom plays into a WAV file
// through the same GStreamer output chain (VELLORA_SPEECH_SINK); the file is what was heard: it is measured
// (non-silent, a length that fits the text). A second classroom whose speech engine has no Mandarin data
// plays nothing and reports the call's speech as failed, never as read aloud.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { By } from 'selenium-webdriver';

import { waitFor } from './lib/host.js';
import { clickButton, screenshot, textOf, tick, typeInto, waitForText } from './lib/screen.js';
import { startWorld } from './lib/world.js';

const STUDENT = '张三';
const CONTENT = `请${STUDENT}（01号）同学到二楼数学办公室找王老师。`;
const TEACHER = { password: 'lesson2026', displayName: '王老师' };

/** A WAV file's samples (16-bit PCM) as {rate, channels, seconds, rms, voiced}. */
function measureWav(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF', `${file} is a WAV file`);
  let format = null;
  let data = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    const body = bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + size));
    if (id === 'fmt ')
      format = { channels: body.readUInt16LE(2), rate: body.readUInt32LE(4), bits: body.readUInt16LE(14) };
    if (id === 'data') data = body;
    at += 8 + size + (size % 2);
  }
  assert.ok(format && data, `${file} has a format and data`);
  assert.equal(format.bits, 16);
  const samples = new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + (data.length & ~1)));
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  // Voiced time: 20 ms windows whose level is above a whisper.
  const window = Math.round(format.rate * format.channels * 0.02);
  let voiced = 0;
  for (let start = 0; start + window <= samples.length; start += window) {
    let energy = 0;
    for (let i = start; i < start + window; i += 1) energy += samples[i] * samples[i];
    if (Math.sqrt(energy / window) > 300) voiced += 1;
  }
  return {
    rate: format.rate,
    channels: format.channels,
    seconds: samples.length / format.channels / format.rate,
    rms: samples.length ? Math.sqrt(sum / samples.length) : 0,
    voicedSeconds: voiced * 0.02,
  };
}

/** The status and audio badges of one call in the teacher's call log, or null while it is not listed. */
async function logEntry(session, callId) {
  return session.executeScript(
    `const item = document.querySelector('.call-item[data-call-id="' + arguments[0] + '"]');
     if (!item) return null;
     const status = item.querySelector('[data-status]');
     const audio = item.querySelector('.call-audio-badge');
     return { status: status ? status.textContent.trim() : '', audio: audio ? audio.textContent.trim() : '' };`,
    callId,
  );
}

/** A program started with extra environment variables (the driver, and so the program, inherits them). */
async function computerWith(world, name, env) {
  const saved = Object.fromEntries(Object.keys(env).map((key) => [key, process.env[key]]));
  Object.assign(process.env, env);
  try {
    return await world.computer(name);
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  }
}

/** First-run setup as a classroom, then the library, then the speech switch on; resolves with the class number. */
async function setUpClassroom(session, name) {
  await clickButton(session, '我是教室电脑');
  await clickButton(session, '继续', { exact: true });
  await waitForText(session, '一台教室主设备只能创建一个班级');
  await typeInto(session, '例如：高一（1）班', name);
  await typeInto(session, '至少 6 位', 'join2026');
  await typeInto(session, '再次输入加入密码', 'join2026');
  await typeInto(session, '至少 8 位', 'admin2026x');
  await typeInto(session, '再次输入管理密码', 'admin2026x');
  await tick(session, '我已确认这是本班教室的主设备');
  await clickButton(session, '创建班级并绑定本机');
  await waitForText(session, `${name}，创建成功`);
  const number = await textOf(session, '.setup-number-value');
  await clickButton(session, '进入课件库');
  await waitForText(session, '今日课件');
  await clickButton(session, '课堂通知');
  await clickButton(session, '开启语音播报');
  await waitForText(session, '语音已开启');
  return number;
}

test(
  'a call read aloud in the real window is heard, and only then logged as "语音已播报"',
  { timeout: 300_000 },
  async (t) => {
    const world = await startWorld(t, 'real-speech');
    const heardFile = path.join(world.output, 'heard.wav');
    const silentFile = path.join(world.output, 'no-voice.wav');
    for (const file of [heardFile, silentFile]) fs.rmSync(file, { force: true });
    const noVoiceData = fs.mkdtempSync(path.join(world.output, 'espeak-data-'));
    t.after(() => fs.rmSync(noVoiceData, { recursive: true, force: true }));

    const speaking = await computerWith(world, 'classroom', {
      VELLORA_SPEECH_SINK: `wavenc ! filesink location=${heardFile}`,
    });
    // espeak-ng with a data folder that holds no voice: no engine here can speak Chinese.
    const mute = await computerWith(world, 'classroom-no-voice', {
      VELLORA_SPEECH_SINK: `wavenc ! filesink location=${silentFile}`,
      ESPEAK_DATA_PATH: noVoiceData,
    });
    const teacher = await world.computer('teacher');
    const [room, muteRoom, desk] = await world.step('the three programs start under automation', () =>
      Promise.all([speaking.start(), mute.start(), teacher.start()]),
    );
    const [number, muteNumber] = await world.step('each classroom creates its class and turns speech on', () =>
      Promise.all([setUpClassroom(room, '四年级一班'), setUpClassroom(muteRoom, '四年级二班')]),
    );

    const teacherNumber = `t_${crypto.randomBytes(3).toString('hex')}`;
    /** The teacher joins a class and gives it a roster of one (service API); resolves with the class and the student. */
    const joinWithRoster = async (token, classNumber) => {
      const joined = await world.service.api('POST', '/teacher/classes/join', {
        token,
        key: crypto.randomUUID(),
        body: { classNumber, joinPassword: 'join2026', subject: '数学' },
      });
      assert.equal(joined.status, 200, joined.raw);
      const classId = joined.body.class?.id ?? joined.body.classId;
      const roster = (await world.service.api('GET', `/teacher/classes/${classId}/roster`, { token })).body.roster;
      const put = await world.service.api('PUT', `/teacher/classes/${classId}/roster`, {
        token,
        body: {
          expectedRevision: roster.revision,
          students: [{ name: STUDENT, number: '01', group: '' }],
          label: '名单',
        },
      });
      assert.equal(put.status, 200, put.raw);
      return { classId, studentId: put.body.roster.students[0].id };
    };
    const account = await world.step(
      'the teacher has an account, the first class and its roster (service API)',
      async () => {
        const registered = await world.service.api('POST', '/auth/register', {
          key: crypto.randomUUID(),
          body: {
            teacherNumber,
            password: TEACHER.password,
            displayName: TEACHER.displayName,
            defaultSubject: '数学',
            deviceId: crypto.randomUUID(),
            deviceName: 'PC',
            platform: 'windows',
          },
        });
        assert.equal(registered.status, 201, registered.raw);
        const token = registered.body.session.accessToken;
        return { token, first: await joinWithRoster(token, number) };
      },
    );

    await world.step('the teacher program signs in and calls the student from the roster', async () => {
      await clickButton(desk, '我是教师');
      await clickButton(desk, '继续', { exact: true });
      await typeInto(desk, '4–20 位字母、数字或下划线', teacherNumber);
      await typeInto(desk, '输入账号密码', TEACHER.password);
      await desk.findElement(By.xpath("//form//button[@type='submit']")).click();
      await clickButton(desk, '学生名单', { timeoutMs: 45_000 });
      await waitForText(desk, STUDENT);
      await clickButton(desk, '呼叫', { exact: true });
      await waitForText(desk, '同时语音播报');
      await typeInto(desk, '例如：二楼数学办公室', '二楼数学办公室');
      assert.equal(await desk.findElement(By.xpath("//label[contains(., '同时语音播报')]//input")).isSelected(), true);
      await clickButton(desk, '发送呼叫');
      await waitForText(desk, '呼叫已发送，等待教室接收');
      await clickButton(desk, '呼叫记录');
    });

    const serviceCall = async (classId) => {
      const state = (await world.service.control('GET', '/state')).body;
      const call = state.calls.find((c) => c.classId === classId);
      return call && { ...call, delivery: call.deliveries?.[0] ?? call.delivery ?? {} };
    };

    const heard = await world.step(
      'the classroom shows the call and reads it; the teacher\'s log says "语音已播报"',
      async () => {
        const sent = await serviceCall(account.first.classId);
        assert.equal(sent?.content, CONTENT, "the composer's text");
        await waitForText(room, CONTENT, 45_000);
        await screenshot(room, world.display, world.screenshotFile('01-classroom-call'));
        // The teacher's log entry for the call, watched until its status reads "语音已播报": every status it
        // showed on the way, and whether the classroom's audio was complete at that moment.
        const seen = [];
        const badges = await waitFor(
          'the teacher\'s log to say "语音已播报"',
          async () => {
            const shownNow = await logEntry(desk, sent.id);
            if (shownNow && seen.at(-1) !== shownNow.status) seen.push(shownNow.status);
            return shownNow?.status === '语音已播报'
              ? { ...shownNow, playedSeconds: fs.existsSync(heardFile) ? measureWav(heardFile).seconds : 0 }
              : null;
          },
          { timeoutMs: 120_000, everyMs: 100 },
        );
        await screenshot(desk, world.display, world.screenshotFile('02-teacher-log-spoken'));
        t.diagnostic(`the teacher's log showed: ${seen.join(' → ')}`);
        assert.equal(badges.audio, '播报完成', 'the audio badge says the speech finished');
        assert.ok(badges.playedSeconds > 0, 'the audio had been played when the log said so');
        const call = await serviceCall(account.first.classId);
        assert.equal(call.delivery.audioStatus, 'spoken', JSON.stringify(call));
        // The receipt came after the audio: the file was complete (its last write) before "spoken" was sent,
        // and at least the audio's length after the call was displayed.
        assert.ok(fs.existsSync(heardFile), 'the classroom played the call');
        const measured = measureWav(heardFile);
        assert.ok(
          Math.abs(measured.seconds - badges.playedSeconds) < 0.01,
          `all of it: ${badges.playedSeconds} of ${measured.seconds} s`,
        );
        const spokenAt = Date.parse(call.delivery.spokenAt);
        assert.ok(
          fs.statSync(heardFile).mtimeMs <= spokenAt + 5,
          `audio finished (${fs.statSync(heardFile).mtime.toISOString()}) before ${call.delivery.spokenAt}`,
        );
        assert.ok(
          spokenAt - Date.parse(call.delivery.displayedAt) >= measured.seconds * 1000,
          JSON.stringify({ measured, delivery: call.delivery }),
        );
        return measured;
      },
      { timeoutMs: 180_000 },
    );

    // What was heard: speech, not silence, as long as reading the text takes (its characters at 2 to 8 per second).
    const characters = [...CONTENT.replace(/[。，（）]/g, '')].length;
    fs.writeFileSync(
      path.join(world.output, 'heard.json'),
      JSON.stringify({ content: CONTENT, characters, ...heard }, null, 2),
    );
    t.diagnostic(
      `heard: ${heard.seconds.toFixed(2)} s of audio (${heard.voicedSeconds.toFixed(2)} s voiced, RMS ${heard.rms.toFixed(0)}) for ${characters} characters`,
    );
    assert.ok(heard.rms > 500, `audible: RMS ${heard.rms}`);
    assert.ok(
      heard.seconds >= characters / 8 && heard.seconds <= characters / 2,
      `a length that fits ${characters} characters: ${heard.seconds} s`,
    );
    assert.ok(heard.voicedSeconds >= heard.seconds / 3, `mostly speech: ${heard.voicedSeconds} of ${heard.seconds} s`);

    await world.step(
      'without a Chinese voice: the call is shown, nothing is played, its speech is "failed"',
      async () => {
        const second = await joinWithRoster(account.token, muteNumber);
        const answer = await world.service.api('POST', `/teacher/classes/${second.classId}/calls`, {
          token: account.token,
          key: crypto.randomUUID(),
          body: {
            studentIds: [second.studentId],
            content: CONTENT,
            location: '二楼数学办公室',
            speechRequested: true,
            expiresMinutes: 10,
          },
        });
        assert.equal(answer.status, 201, answer.raw);
        await waitForText(muteRoom, CONTENT, 45_000);
        const call = await waitFor(
          'the speech receipt',
          async () => {
            const found = await serviceCall(second.classId);
            return ['spoken', 'failed', 'muted'].includes(found?.delivery.audioStatus) ? found : null;
          },
          { timeoutMs: 60_000, everyMs: 300 },
        );
        await screenshot(muteRoom, world.display, world.screenshotFile('03-classroom-no-voice'));
        assert.equal(call.delivery.audioStatus, 'failed', JSON.stringify(call.delivery));
        assert.equal(call.delivery.audioError, '本机没有可用的语音播报功能。');
        assert.equal(call.delivery.spokenAt ?? null, null);
        assert.equal(fs.existsSync(silentFile), false, 'nothing was played');
        assert.equal(await muteRoom.executeScript('return window.speechSynthesis === undefined'), true);
      },
    );

    await world.step('closing the views ends the programs', () =>
      Promise.all([speaking.stop(), mute.stop(), teacher.stop()]),
    );
  },
);
