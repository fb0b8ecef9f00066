import { afterEach, describe, expect, it, vi } from 'vitest';
import { forwarding_address, generate_passphrase, pairing_link, parse_port, PASSPHRASE_ALPHABET } from './pairing';

describe('generate_passphrase', () => {
  afterEach(() => vi.restoreAllMocks());

  it('draws 24 bytes from the cryptographic source and maps each into the alphabet', () => {
    const spy = vi.spyOn(crypto, 'getRandomValues');
    const a = generate_passphrase();
    const b = generate_passphrase();
    expect(spy).toHaveBeenCalledTimes(2);
    expect((spy.mock.calls[0][0] as Uint8Array).length).toBe(24);
    for (const p of [a, b]) expect(p).toMatch(/^[a-km-np-z2-9]{24}$/);
    expect(a).not.toBe(b);
  });

  it('takes each byte modulo 32, in byte order', () => {
    const bytes = [
      0, 1, 10, 11, 13, 14, 23, 24, 31, 32, 63, 64, 95, 127, 128, 191, 200, 223, 224, 250, 254, 255, 33, 2,
    ];
    const p = generate_passphrase((buf) => {
      buf.set(bytes);
      return buf;
    });
    expect(p).toBe(bytes.map((b) => PASSPHRASE_ALPHABET[b % 32]).join(''));
    expect(p.slice(0, 9)).toBe('abkmpqz29');
  });

  it('uses an alphabet of 32 distinct signs without l, o, 0 or 1, so every byte value is as likely', () => {
    expect(PASSPHRASE_ALPHABET).toHaveLength(32);
    expect(new Set(PASSPHRASE_ALPHABET).size).toBe(32);
    expect(PASSPHRASE_ALPHABET).not.toMatch(/[lo01]/);
    const counts = new Map<string, number>();
    for (let start = 0; start < 256; start += 24) {
      const all = Array.from({ length: 24 }, (_, i) => (start + i) % 256);
      const p = generate_passphrase((buf) => {
        buf.set(all);
        return buf;
      });
      for (const c of p.slice(0, Math.min(24, 256 - start))) counts.set(c, (counts.get(c) ?? 0) + 1);
    }
    expect([...counts.values()]).toEqual(Array(32).fill(8));
  });
});

describe('parse_port', () => {
  it.each([
    ['8777', 8777],
    ['1', 1],
    ['65535', 65535],
    ['08777', 8777],
    ['0', 0],
    ['00000', 0],
    ['', null],
    [' ', null],
    ['65536', null],
    ['99999', null],
    ['123456', null],
    ['abc', null],
    ['1e3', null],
    ['12.5', null],
    ['-1', null],
    ['+80', null],
    [' 8777', null],
    ['8777 ', null],
    ['0x1F', null],
    ['８７７７', null],
  ])('%j -> %s', (text, want) => expect(parse_port(text)).toBe(want));
});

describe('pairing link and forwarding address', () => {
  it.each([
    ['192.168.0.23', 8777, 'k7mnpq', 'riveza://192.168.0.23:8777/?k=k7mnpq'],
    ['10.0.0.5', 40123, 'a b&c=d/é', 'riveza://10.0.0.5:40123/?k=a%20b%26c%3Dd%2F%C3%A9'],
    [null, 8777, 'k7mnpq', null],
    ['', 8777, 'k7mnpq', null],
    ['192.168.0.23', null, 'k7mnpq', null],
    ['192.168.0.23', 8777, '', null],
    ['192.168.0.23', 8777, null, null],
  ])('pairing_link(%j, %j, %j) = %j', (ip, port, pass, want) => expect(pairing_link(ip, port, pass)).toBe(want));

  it('leaves a passphrase of the alphabet unchanged in the link', () => {
    const p = generate_passphrase();
    expect(pairing_link('192.168.1.2', 1, p)).toBe(`riveza://192.168.1.2:1/?k=${p}`);
  });

  it('builds the forwarding address from the port text and the plain passphrase', () => {
    expect(forwarding_address('8777', 'abc')).toBe('http://<이 컴퓨터의 주소>:8777/missed?k=abc');
    expect(forwarding_address('', 'a b')).toBe('http://<이 컴퓨터의 주소>:/missed?k=a b');
  });
});
