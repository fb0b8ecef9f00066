// @vitest-environment jsdom
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { test_root } from '../../ui/test_root';
import { missed_server_port, start_missed_server, stop_missed_server } from '../../services/phonelink';
import { get_setting, set_setting } from '../../services/settings';
import { MissedReceiverSection } from './receiver';

vi.mock('../../services/phonelink', () => ({
  lan_ip: vi.fn(async () => '192.168.0.7'),
  missed_server_port: vi.fn(),
  start_missed_server: vi.fn(async (port: number) => port),
  stop_missed_server: vi.fn(async () => null),
}));
vi.mock('../../services/settings', () => ({ get_setting: vi.fn(), set_setting: vi.fn() }));
vi.mock('qrcode', () => ({ toCanvas: vi.fn(async () => undefined) }));

const OLD = 'oldpassphraseoldpassph23';
const t = test_root();
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
const button = (label: string) => [...t.host.querySelectorAll('button')].find((b) => b.textContent === label)!;
const note = () => t.host.querySelector('.ms-note')?.textContent ?? null;
const address = () => t.host.querySelector('.ms-code')?.textContent ?? null;

async function open(running: number | null, token: string | null) {
  vi.mocked(missed_server_port).mockResolvedValue(running);
  vi.mocked(get_setting).mockImplementation(async (key: string) => (key === 'missed_token' ? token : '8777'));
  await act(async () => t.root.render(<MissedReceiverSection />));
  await settle();
}
async function press(label: string) {
  await act(async () => button(label).click());
  await settle();
}

describe('missed-call receiver: a passphrase that could not be stored', () => {
  beforeEach(() => {
    vi.mocked(start_missed_server).mockClear();
    vi.mocked(stop_missed_server).mockClear();
    vi.mocked(set_setting).mockReset();
  });

  it('a new one while running says so and leaves the receiver, the address and the link on the old one', async () => {
    await open(8777, OLD);
    vi.mocked(set_setting).mockRejectedValue(new Error('disk full'));
    await press('열쇠말 새로 만들기');
    expect(note()).toBe('새 열쇠말을 저장하지 못했습니다. 지금 쓰는 열쇠말은 그대로입니다.');
    expect(address()).toBe(`http://<이 컴퓨터의 주소>:8777/missed?k=${OLD}`);
    expect(t.host.textContent).toContain(`riveza://192.168.0.7:8777/?k=${OLD}`);
    expect(stop_missed_server).not.toHaveBeenCalled();
    expect(start_missed_server).not.toHaveBeenCalled();
  });

  it('the first start says so and starts nothing, and a second press tries to store a passphrase again', async () => {
    await open(null, null);
    vi.mocked(set_setting).mockRejectedValue(new Error('disk full'));
    await press('받기 시작');
    expect(note()).toBe('열쇠말을 저장하지 못해 서버를 시작하지 못했습니다.');
    expect(start_missed_server).not.toHaveBeenCalled();

    vi.mocked(set_setting).mockResolvedValue(null);
    await press('받기 시작');
    expect(set_setting).toHaveBeenCalledTimes(2);
    const stored = vi.mocked(set_setting).mock.calls[1];
    expect(stored[0]).toBe('missed_token');
    expect(start_missed_server).toHaveBeenCalledWith(8777, stored[1]);
    expect(note()).toBeNull();
    expect(address()).toBe(`http://<이 컴퓨터의 주소>:8777/missed?k=${stored[1]}`);
  });

  it('a stored one while running restarts the receiver on it and shows it', async () => {
    await open(8777, OLD);
    vi.mocked(set_setting).mockResolvedValue(null);
    await press('열쇠말 새로 만들기');
    const made = vi.mocked(set_setting).mock.calls[0][1];
    expect(made).toMatch(/^[a-km-np-z2-9]{24}$/);
    expect(stop_missed_server).toHaveBeenCalledTimes(1);
    expect(start_missed_server).toHaveBeenCalledWith(8777, made);
    expect(address()).toBe(`http://<이 컴퓨터의 주소>:8777/missed?k=${made}`);
    expect(note()).toBeNull();
  });
});
