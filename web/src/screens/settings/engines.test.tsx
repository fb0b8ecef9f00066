// @vitest-environment jsdom
import { act, useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { call } from '../../services/bridge';
import { error_text, show_failure } from '../../ui';
import { test_root } from '../../ui/test_root';
import { SchedulerSection, SpeechModelSection, type Readings } from './engines';

// The back end as the commands reach it; each test says how it answers.
vi.mock('../../services/bridge', () => ({ call: vi.fn() }));
vi.mock('../../ui', async (original) => ({ ...(await original<typeof import('../../ui')>()), show_failure: vi.fn() }));

type Handler = (args: Record<string, unknown>) => unknown;
let backEnd: Record<string, Handler> = {};
const sent = (cmd: string) =>
  vi
    .mocked(call)
    .mock.calls.filter(([c]) => c === cmd)
    .map(([, args]) => args ?? {});

const t = test_root();
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
const click = async (el: Element | undefined) => {
  await act(async () => (el as HTMLElement).click());
  await settle();
};
const failures = () => vi.mocked(show_failure).mock.calls.map(([prefix, e]) => prefix + error_text(e));

beforeEach(() => {
  backEnd = { get_setting: () => null, set_setting: () => null };
  vi.mocked(call).mockReset();
  vi.mocked(call).mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    const h = backEnd[cmd];
    if (!h) throw new Error(`unexpected ${cmd}`);
    return h(args) as never;
  });
  vi.mocked(show_failure).mockClear();
});

describe('speech model section', () => {
  it('fetches only what is not in place, so an engine on PATH needs no address', async () => {
    backEnd.runtime_catalogue = () => ({
      items: [
        { key: 'whisper', found: true },
        { key: 'whisper-model', url: 'http://127.0.0.1:1/w.bin', sha256: 'a'.repeat(64), found: false },
      ],
      override_error: null,
    });
    backEnd.installed_state = ({ items }) => (items as [string, string][]).map(([id]) => [id, false]);
    backEnd.download_runtime = () => null;
    await act(async () => t.root.render(<SpeechModelSection />));
    await settle();
    await click([...t.host.querySelectorAll('button')].find((b) => b.textContent?.includes('받기')));
    expect(failures()).toEqual([]);
    expect(sent('download_runtime').map((a) => (a.items as { key: string }[]).map((i) => i.key))).toEqual([
      ['whisper-model'],
    ]);
  });

  it('a choice that could not be stored says so and goes back, after each of its settings was tried', async () => {
    await act(async () => t.root.render(<SpeechModelSection />));
    await settle();
    backEnd.set_setting = () => {
      throw new Error('database is locked');
    };
    const radios = [...t.host.querySelectorAll('input[type="radio"]')] as HTMLInputElement[];
    await click(radios[1]);
    expect(failures()).toEqual(['저장 실패: database is locked']);
    expect(radios.map((r) => r.checked)).toEqual(radios.map((_, i) => i === 0));
    expect(sent('set_setting').map((a) => a.key)).toEqual([
      'asr_model',
      'asr_engine',
      'asr_model_file',
      'asr_mmproj_file',
    ]);
  });
});

function Scheduler() {
  const [r, setR] = useState<Readings>({ resident: true, deep: true, enabled: false, minutes: '30', recursive: false });
  return <SchedulerSection r={r} set={setR} profileKey="standard" />;
}

describe('scheduler section', () => {
  it('a switch whose settings could not be stored says so and goes back; one stored stays', async () => {
    await act(async () => t.root.render(<Scheduler />));
    let fail = true;
    backEnd.set_setting = () => {
      if (fail) throw new Error('disk full');
      return null;
    };
    const [auto, sub] = [...t.host.querySelectorAll('input[role="switch"]')] as HTMLInputElement[];
    await click(auto);
    expect(failures()).toEqual(['저장 실패: disk full']);
    expect(auto.checked).toBe(false);

    fail = false;
    await click(sub);
    expect(sub.checked).toBe(true);
    expect(failures()).toHaveLength(1);
  });
});
