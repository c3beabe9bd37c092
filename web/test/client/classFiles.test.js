import { describe, expect, it } from 'vitest';

import {
  classFileStem,
  classRecoveryFile,
  classShareText,
  migrationFile,
  recoveryCodeFile,
} from '../../src/client/classFiles.js';

const classroom = { name: '高一（1）班', number: '482913', joinPassword: 'join2026', recoveryCode: 'ABCD-EFGH' };

describe('class texts', () => {
  it('share text: four lines', () => {
    expect(classShareText(classroom)).toBe(
      '班级：高一（1）班\n班级号：482913\n教师加入密码：join2026\n请在“Vellora”教师端选择“加入班级”。',
    );
  });

  it('recovery file of the setup: six lines, the fifth empty, with the class recovery code', () => {
    const file = classRecoveryFile(classroom);
    expect(file.name).toBe('高一（1）班-恢复信息.txt');
    expect(file.text.split('\n')).toEqual([
      'Vellora · 班级恢复信息',
      '班级：高一（1）班',
      '班级号：482913',
      '班级恢复码：ABCD-EFGH',
      '',
      '请由班主任或信息管理员妥善保管，不要提供给普通教师或学生。更换或重装教室电脑时需要此恢复码及教室管理密码。',
    ]);
  });

  it('recovery-code file of the management screen: four lines with the revealed code', () => {
    const file = recoveryCodeFile(classroom, 'WXYZ-1234');
    expect(file.name).toBe('高一（1）班-恢复码.txt');
    expect(file.text).toBe('班级：高一（1）班\n班级号：482913\n恢复码：WXYZ-1234\n请勿提供给普通教师或学生。');
  });

  it('migration file: the class, the code, an empty line, how to move and who keeps it', () => {
    const file = migrationFile(classroom, 'WXYZ-1234');
    expect(file.name).toBe('高一（1）班-设备迁移信息.txt');
    expect(file.text.split('\n')).toEqual([
      '班级：高一（1）班',
      '班级号：482913',
      '恢复码：WXYZ-1234',
      '',
      '请在新教室电脑选择“恢复已有班级”，使用此恢复码和教室管理密码。新设备恢复成功后，当前设备凭据会自动失效。',
      '仅供管理员保管。',
    ]);
  });

  it('a missing class record gives empty values, never "undefined"', () => {
    expect(classShareText(undefined)).toBe('班级：\n班级号：\n教师加入密码：\n请在“Vellora”教师端选择“加入班级”。');
    expect(classRecoveryFile(null).name).toBe('-恢复信息.txt');
    expect(recoveryCodeFile({}, undefined).text).not.toContain('undefined');
  });
});

describe('classFileStem: one name rule for every class file', () => {
  it.each([
    ['../../x', '_.._x'],
    ['三年级/二班\\A:B*?', '三年级_二班_A_B__'],
    ['"高一"<1>|班', '_高一__1__班'],
    ['..hidden', 'hidden'],
    ['tab\there\u007f', 'tab_here_'],
    ['三年级二班', '三年级二班'],
    [null, ''],
  ])('%j → %j', (name, stem) => {
    expect(classFileStem(name)).toBe(stem);
  });

  it.each([classRecoveryFile, (room) => recoveryCodeFile(room, 'c'), (room) => migrationFile(room, 'c')])(
    'each file name is cleaned by it (%#)',
    (build) => {
      expect(build({ name: '../高一/1班' }).name.startsWith('_高一_1班-')).toBe(true);
    },
  );
});
