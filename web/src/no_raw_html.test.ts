/// <reference types="vite/client" />
// Text from outside (transcripts, memos, names, the notice) is rendered as
// text: no source file may hand the page raw HTML, and only services/ may
// name a command.
import { describe, expect, it } from 'vitest';

const all = import.meta.glob<string>(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const files = Object.entries(all);

describe('page sources', () => {
  it('are all read', () => {
    expect(files.map(([name]) => name)).toContain('./frame/PageFrame.tsx');
  });

  it('never render raw HTML', () => {
    // The names are put together here so this file does not match itself.
    const html = 'HTML';
    const banned = new RegExp(
      [
        `dangerouslySetInner${html}`,
        `\\.inner${html}\\b`,
        `\\.outer${html}\\b`,
        `insertAdjacent${html}`,
        'document\\.write',
      ].join('|'),
    );
    const raw = files.filter(([, text]) => banned.test(text));
    expect(raw.map(([name]) => name)).toEqual([]);
  });

  it('reach the back end only through services/', () => {
    const direct = files.filter(
      ([name, text]) => !name.startsWith('./services/') && !name.startsWith('./shell/') && /\binvoke\s*[<(]/.test(text),
    );
    expect(direct.map(([name]) => name)).toEqual([]);
  });
});
