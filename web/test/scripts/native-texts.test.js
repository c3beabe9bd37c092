// @vitest-environment node
// The build's reading of the native texts table: the texts as the C++ literals spell them, a loud failure
// for a constant the page needs that is gone or not written as plain literals, and the page's module holding
// exactly what the real table says now.
import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import {
  downloadTextsHeader,
  nativeTextsModule,
  PAGE_TEXTS,
  pageTexts,
  readNativeTexts,
} from '../../scripts/native-texts.mjs';
import { NATIVE_TEXTS } from '../../src/client/nativeTexts.js';

const header = (body) =>
  `// A table.\n#pragma once\n#include <string_view>\nnamespace t {\n${body}\n}  // namespace t\n`;

describe('the native texts table', () => {
  it.each([
    ['one literal', 'inline constexpr std::string_view kA = "无法连接。";', { kA: '无法连接。' }],
    [
      'adjacent literals over lines',
      'inline constexpr std::string_view kA =\n    "未检测到，" "请安装。";',
      { kA: '未检测到，请安装。' },
    ],
    ['escapes', String.raw`inline constexpr std::string_view kA = "a\"b\\c\td";`, { kA: 'a"b\\c\td' }],
    [
      'a comment line between',
      '// Opening.\ninline constexpr std::string_view kA = "x";\n// https://example\ninline constexpr std::string_view kB = "y";',
      { kA: 'x', kB: 'y' },
    ],
  ])('reads %s', (_, body, expected) => {
    expect(Object.fromEntries(readNativeTexts(header(body)))).toEqual(expected);
  });

  it.each([
    ['a text built in code', 'inline constexpr std::string_view kA = kB;', /not plain string literals/],
    ['an escape the page would read otherwise', String.raw`inline constexpr std::string_view kA = "\x41";`, /escape/],
    [
      'a name twice',
      'inline constexpr std::string_view kA = "x";\ninline constexpr std::string_view kA = "y";',
      /twice/,
    ],
  ])('refuses %s', (_, body, message) => {
    expect(() => readNativeTexts(header(body))).toThrow(message);
  });

  it('stops the build when a text the page needs is gone or empty', () => {
    expect(() =>
      pageTexts(header('inline constexpr std::string_view kOther = "x";'), { streamBroken: 'kStreamBroken' }),
    ).toThrow(/kStreamBroken \(the page's streamBroken\)/);
    expect(() =>
      pageTexts(header('inline constexpr std::string_view kStreamBroken = "";'), { streamBroken: 'kStreamBroken' }),
    ).toThrow(/kStreamBroken/);
  });

  it('makes a module of plain data', async () => {
    const source = nativeTextsModule({ streamBroken: '课件下载中断，"稍后"</script>' });
    const url = `data:text/javascript,${encodeURIComponent(source)}`;
    const { NATIVE_TEXTS: texts } = await import(/* @vite-ignore */ url);
    expect(texts).toEqual({ streamBroken: '课件下载中断，"稍后"</script>' });
    expect(Object.isFrozen(texts)).toBe(true);
  });

  it('gives the page exactly the texts the native table holds now', () => {
    const table = readNativeTexts(readFileSync(downloadTextsHeader(), 'utf8'));
    const expected = Object.fromEntries(
      Object.entries(PAGE_TEXTS).map(([pageName, nativeName]) => [pageName, table.get(nativeName)]),
    );
    expect({ ...NATIVE_TEXTS }).toEqual(expected);
    // The whole table reads: every text of it is a plain literal, so no native sentence is out of reach.
    expect(table.size).toBeGreaterThan(40);
  });
});
