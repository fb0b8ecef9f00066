/// <reference types="vite/client" />
// The commands the page calls and the back end's table of commands name the
// same set: a call without a row, or a row nothing on the page calls, shows.
import { describe, expect, it } from 'vitest';
import contract_source from '../../../tests/app/command_groups_test.cpp?raw';

const sources = import.meta.glob<string>(['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts', '!../**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

// Rows of the table that no screen calls today.
const NOT_CALLED_BY_THE_PAGE = [
  'count_consultation_windows',
  'count_empty_calls',
  'optimize_index',
  'phone_events_for',
  'save_tone',
];

function contract_names(): string[] {
  const table = contract_source.slice(contract_source.indexOf('kContract'));
  const rows = table.slice(0, table.indexOf('};'));
  return [...rows.matchAll(/^\s*\{"([a-z_]+)",\s*[SAB],/gm)].map((m) => m[1]);
}

function called_names(): string[] {
  const names = new Set<string>();
  for (const text of Object.values(sources))
    for (const m of text.matchAll(/\b(?:call|invoke)\s*(?:<[^>()]*>)?\(\s*'([a-z_]+)'/g)) names.add(m[1]);
  return [...names];
}

describe('the command contract', () => {
  const rows = contract_names();
  const called = called_names();

  it('is read from the table and the page', () => {
    expect(rows.length).toBeGreaterThan(100);
    expect(rows).toContain('get_call');
    expect(called).toContain('get_call');
  });

  it('has a row for every command the page calls', () => {
    expect(called.filter((name) => !rows.includes(name)).sort()).toEqual([]);
  });

  it('has no row that nothing calls, but for the known ones', () => {
    expect(rows.filter((name) => !called.includes(name)).sort()).toEqual([...NOT_CALLED_BY_THE_PAGE].sort());
  });
});
