import { describe, expect, it } from 'vitest';

import {
  accountRequestBody,
  accountSubmitProblem,
  buildRecoveryCodeText,
  createFormErrors,
  createRequestBody,
  hasErrors,
  immediateNumberState,
  isValidTeacherNumber,
  passwordProblem,
  recoverRequestBody,
  recoveryCodeFileName,
  teacherDeviceFields,
} from '../../src/setup/rules.js';

const valid = {
  name: '高一1班',
  joinPassword: '123456',
  joinConfirm: '123456',
  adminPassword: '12345678',
  adminConfirm: '12345678',
};

describe('create form checks', () => {
  it.each([
    ['join 6 and admin 8 are accepted', {}, {}],
    [
      'a join password of 5 is refused',
      { joinPassword: '12345', joinConfirm: '12345' },
      { joinPassword: '教师加入密码至少需要 6 位' },
    ],
    [
      'an admin password of 7 is refused',
      { adminPassword: '1234567', adminConfirm: '1234567' },
      { adminPassword: '教室管理密码至少需要 8 位' },
    ],
    [
      'blank-only passwords count their blanks',
      { joinPassword: '      ', joinConfirm: '      ', adminPassword: '        ', adminConfirm: '        ' },
      {},
    ],
    ['a name of blanks is refused', { name: '   ' }, { name: '请填写班级名称' }],
    [
      'mismatched confirmations',
      { joinConfirm: '654321', adminConfirm: '87654321' },
      { joinConfirm: '两次输入的教师加入密码不一致', adminConfirm: '两次输入的教室管理密码不一致' },
    ],
    // Five emoji are five characters, even though they are ten UTF-16 units.
    [
      'lengths count code points',
      { joinPassword: '😀😀😀😀😀', joinConfirm: '😀😀😀😀😀' },
      { joinPassword: '教师加入密码至少需要 6 位' },
    ],
    [
      'every error at once',
      { name: '', joinPassword: '1', adminPassword: '2' },
      {
        name: '请填写班级名称',
        joinPassword: '教师加入密码至少需要 6 位',
        joinConfirm: '两次输入的教师加入密码不一致',
        adminPassword: '教室管理密码至少需要 8 位',
        adminConfirm: '两次输入的教室管理密码不一致',
      },
    ],
  ])('%s', (_, change, expected) => {
    const errors = createFormErrors({ ...valid, ...change }, { online: true, agreed: true });
    const found = Object.fromEntries(Object.entries(errors).filter(([, value]) => value));
    expect(found).toEqual(expected);
  });

  it.each([
    [false, false, '网络不可用。创建班级需要联网，请连接网络后重试。'],
    [false, true, '网络不可用。创建班级需要联网，请连接网络后重试。'],
    [true, false, '请先确认本机与班级的固定绑定规则。'],
    [true, true, ''],
  ])('online %s, box %s: general "%s"', (online, agreed, general) => {
    const errors = createFormErrors(valid, { online, agreed });
    expect(errors.general).toBe(general);
    expect(hasErrors(errors)).toBe(general !== '');
  });

  it('sends the name trimmed and the passwords exactly as typed', () => {
    expect(createRequestBody({ ...valid, name: ' 高一1班 ', joinPassword: ' 12345 ' }, 'dev-1')).toEqual({
      deviceId: 'dev-1',
      className: '高一1班',
      joinPassword: ' 12345 ',
      adminPassword: '12345678',
    });
    expect(recoverRequestBody({ number: ' 123456 ', code: ' AB-CD ', password: ' pw ' }, 'dev-2')).toEqual({
      deviceId: 'dev-2',
      classNumber: '123456',
      adminPassword: ' pw ',
      recoveryCode: 'AB-CD',
    });
  });
});

describe('teacher number and password rules', () => {
  it.each([
    ['abc1', true],
    ['teacher1', true],
    ['a_b_c_d', true],
    ['A'.repeat(20), true],
    ['1234', false],
    ['abc', false],
    ['ab-cd', false],
    ['A'.repeat(21), false],
    [' abc1', false],
    ['Admin', false],
    ['ROOT', false],
    ['Teacher', false],
    ['quorlet', false],
  ])('%s → %s', (number, accepted) => {
    expect(isValidTeacherNumber(number)).toBe(accepted);
  });

  it.each([
    ['abcdefg1', '密码', ''],
    ['abcdefgh', '密码', '密码至少需要同时包含字母和数字。'],
    ['12345678', '新密码', '新密码至少需要同时包含字母和数字。'],
    ['abc1234', '密码', '密码需为 8 至 128 个字符。'],
    [`a1${'x'.repeat(127)}`, '密码', '密码需为 8 至 128 个字符。'],
    [`a1${'x'.repeat(126)}`, '密码', ''],
    // Seven characters and one emoji are eight code points.
    ['abc1234😀', '密码', ''],
    ['abc123😀', '新密码', '新密码需为 8 至 128 个字符。'],
  ])('%s with label %s', (password, label, problem) => {
    expect(passwordProblem(password, label)).toBe(problem);
  });

  it('defaults the label to 密码', () => {
    expect(passwordProblem('short')).toBe('密码需为 8 至 128 个字符。');
  });
});

describe('account submission checks', () => {
  const fields = {
    teacherNumber: ' abc1 ',
    password: 'lesson2026',
    passwordConfirm: 'lesson2026',
    displayName: '李老师',
    recoveryCode: ' CODE ',
    newPassword: 'newpass99',
    newPasswordConfirm: 'newpass99',
    defaultSubject: '数学',
  };
  const online = { online: true, numberState: 'available' };

  it.each([
    [
      'offline wins over an invalid number',
      'login',
      { teacherNumber: '12' },
      { online: false },
      '登录教师账号需要联网，请连接网络后重试。',
    ],
    [
      'invalid number',
      'login',
      { teacherNumber: 'ab-cd' },
      online,
      '教师号需为 4 至 20 位字母、数字或下划线，并且至少包含一个字母。',
    ],
    ['sign-in sends an empty password', 'login', { password: '' }, online, ''],
    [
      'register: password rule first',
      'register',
      { password: 'abc', passwordConfirm: 'x' },
      { online: true, numberState: 'taken' },
      '密码需为 8 至 128 个字符。',
    ],
    [
      'register: taken number',
      'register',
      {},
      { online: true, numberState: 'taken' },
      '这个教师号已经被使用，请更换一个。',
    ],
    ['register: checking does not block', 'register', {}, { online: true, numberState: 'checking' }, ''],
    ['register: idle does not block', 'register', {}, { online: true, numberState: 'idle' }, ''],
    ['register: mismatch', 'register', { passwordConfirm: 'lesson2027' }, online, '两次输入的密码不一致。'],
    ['register: name of blanks', 'register', { displayName: '  ' }, online, '请填写教师姓名。'],
    ['register: no subject', 'register', { defaultSubject: '' }, online, '请选择任教学科。'],
    [
      'recovery: new password rule with its label',
      'recovery',
      { newPassword: 'abcdefgh' },
      online,
      '新密码至少需要同时包含字母和数字。',
    ],
    ['recovery: code of blanks', 'recovery', { recoveryCode: ' ' }, online, '请输入账号恢复码。'],
    ['recovery: mismatch', 'recovery', { newPasswordConfirm: 'other999' }, online, '两次输入的新密码不一致。'],
  ])('%s', (_, tab, change, state, problem) => {
    expect(accountSubmitProblem(tab, { ...fields, ...change }, state)).toBe(problem);
  });

  it('builds each body with the trimmed number, passwords as typed and the device fields', () => {
    const runtime = { deviceId: 'dev-9', deviceName: '' };
    const device = { deviceId: 'dev-9', deviceName: 'Windows 电脑', platform: 'windows' };
    expect(accountRequestBody('login', { ...fields, password: ' p ' }, runtime)).toEqual({
      teacherNumber: 'abc1',
      password: ' p ',
      ...device,
    });
    expect(accountRequestBody('register', { ...fields, displayName: ' 李老师 ' }, runtime)).toEqual({
      teacherNumber: 'abc1',
      password: 'lesson2026',
      displayName: '李老师',
      defaultSubject: '数学',
      ...device,
    });
    expect(accountRequestBody('recovery', fields, runtime)).toEqual({
      teacherNumber: 'abc1',
      recoveryCode: 'CODE',
      newPassword: 'newpass99',
      ...device,
    });
    expect(teacherDeviceFields({ deviceId: 'd', deviceName: 'lab-pc' })).toEqual({
      deviceId: 'd',
      deviceName: 'lab-pc',
      platform: 'windows',
    });
  });

  it.each([
    ['login', 'abc1', 'idle'],
    ['register', '', 'idle'],
    ['register', 'ab', 'invalid'],
    ['register', 'root', 'invalid'],
    ['register', ' abc1 ', null],
  ])('number state on %s for %j: %s', (tab, number, state) => {
    expect(immediateNumberState(tab, number)).toBe(state);
  });
});

describe('the recovery-code file', () => {
  it('begins with a byte-order mark and has five lines without a final line end', () => {
    const content = buildRecoveryCodeText('R-123', 'abc1');
    expect(content.startsWith('\uFEFF')).toBe(true);
    expect(content.slice(1).split('\n')).toEqual([
      'Vellora · 教师账号恢复码',
      '教师号：abc1',
      '恢复码：R-123',
      '',
      '恢复码用于忘记密码时重设账号，请单独妥善保管，不要发送给他人。更换电脑可直接使用教师号和密码登录。',
    ]);
    expect(content.endsWith('\n')).toBe(false);
    expect(recoveryCodeFileName('abc1')).toBe('教师账号-abc1-恢复码.txt');
  });
});
