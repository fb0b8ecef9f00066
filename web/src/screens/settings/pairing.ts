// The receiver's passphrase, port and the two ways a phone is told them.

// 24 lower-case letters without l and o, then 2 to 9: 32 signs, so a byte
// modulo 32 picks each one equally often.
export const PASSPHRASE_ALPHABET = 'abcdefghijkmnpqrstuvwxyz23456789';
export const PASSPHRASE_LENGTH = 24;

export type RandomFill = (bytes: Uint8Array) => Uint8Array;

const crypto_fill: RandomFill = (bytes) => crypto.getRandomValues(bytes);

export function generate_passphrase(fill: RandomFill = crypto_fill): string {
  const bytes = fill(new Uint8Array(PASSPHRASE_LENGTH));
  return Array.from(bytes, (b) => PASSPHRASE_ALPHABET[b % 32]).join('');
}

// The port as typed, or null unless it is a whole number 0..65535 written in
// digits (0: the system picks a free port, which the start answers and the
// pairing link carries). An empty field is not 0, and "1e3" or "12.5" are
// not some other port.
export function parse_port(text: string): number | null {
  if (!/^[0-9]{1,5}$/.test(text)) return null;
  const n = Number(text);
  return n <= 65535 ? n : null;
}

export function pairing_link(ip: string | null, port: number | null, passphrase: string | null): string | null {
  if (!ip || port === null || !passphrase) return null;
  return `riveza://${ip}:${port}/?k=${encodeURIComponent(passphrase)}`;
}

// The host part stays a placeholder: the user types this computer's address.
export function forwarding_address(portText: string, passphrase: string): string {
  return `http://<이 컴퓨터의 주소>:${portText}/missed?k=${passphrase}`;
}
