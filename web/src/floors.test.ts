/// <reference types="vite/client" />
// The page's folders are floors: each imports only from its own floor and
// those below it (docs/architecture.md states the order). The build does not
// see an upward import; this does.
import { describe, expect, it } from 'vitest';

// Lowest first. style/ is CSS and imports nothing; files at the top of src/
// (main.tsx and these checks) stand above every floor.
const FLOORS = ['style', 'shell', 'services', 'format', 'ui', 'model', 'remote', 'audio', 'call', 'frame', 'screens'];

const all = import.meta.glob<string>(['./**/*.ts', './**/*.tsx'], { query: '?raw', import: 'default', eager: true });

function floor_of(path: string): number {
  const at = FLOORS.indexOf(path.replace(/^\.\//, '').split('/')[0]);
  return at < 0 ? FLOORS.length : at;
}

function resolve(from: string, spec: string): string | null {
  const out = from.replace(/^\.\//, '').split('/').slice(0, -1);
  for (const part of spec.split('/')) {
    if (part === '..') {
      if (out.length === 0) return null; // outside src/
      out.pop();
    } else if (part !== '.') out.push(part);
  }
  return `./${out.join('/')}`;
}

const SPECIFIER = /(?:\bfrom\s+|\bimport\s*\(?\s*|\bvi\.mock\(\s*)'(\.{1,2}\/[^'?]*)/g;

// Every import of `text` (the file `from`) that reaches a higher floor.
function upward(from: string, text: string): string[] {
  const own = floor_of(from);
  const found: string[] = [];
  for (const [, spec] of text.matchAll(SPECIFIER)) {
    const target = resolve(from, spec);
    if (target !== null && floor_of(target) > own) found.push(`${from} → ${spec}`);
  }
  return found;
}

describe('page floors', () => {
  it('know every folder', () => {
    const folders = new Set(Object.keys(all).map((name) => name.split('/').slice(1, -1)[0] ?? ''));
    folders.delete('');
    expect([...folders].filter((f) => !FLOORS.includes(f))).toEqual([]);
  });

  it.each([
    ['./call/Waveform.tsx', "import { load_peaks } from '../audio/peaks';", []],
    ['./audio/peaks.ts', "import { CallDetail } from '../call/CallDetail';", ['./audio/peaks.ts → ../call/CallDetail']],
    [
      './model/catalogue.ts',
      "import type { SetupState } from '../frame/first_run';",
      ['./model/catalogue.ts → ../frame/first_run'],
    ],
    ['./frame/PageFrame.tsx', "vi.mock('../screens', () => ({}));", ['./frame/PageFrame.tsx → ../screens']],
    ['./screens/consult/ConsultView.test.tsx', "vi.mock('../../call', () => import('../browse/fixtures'));", []],
    ['./services/contract.test.ts', "import table from '../../../tests/app/command_groups_test.cpp?raw';", []],
    ['./main.tsx', "import { SCREENS } from './screens';", []],
  ])('%s: %s', (from, text, expected) => {
    expect(upward(from, text)).toEqual(expected);
  });

  it('are kept by every source file', () => {
    expect(Object.keys(all)).toContain('./frame/PageFrame.tsx');
    expect(Object.entries(all).flatMap(([name, text]) => upward(name, text))).toEqual([]);
  });
});
