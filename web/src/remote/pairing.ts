// Sign-ins to the relay and to the remote processing service, and the test of
// the remote engine addresses. The password goes out once in the pairing
// request and is never stored; only the issued key is.

export function relay_pairing_url(relay: string): string {
  let u = relay;
  if (u.startsWith('ws://')) u = 'http://' + u.slice(5);
  else if (u.startsWith('wss://')) u = 'https://' + u.slice(6);
  u = u.replace(/\/agent\/?$/, '');
  return u + '/api/pair';
}

export const without_trailing_slash = (s: string) => (s.endsWith('/') ? s.slice(0, -1) : s);

export interface PairReply {
  status: number;
  ok: boolean;
  body: Record<string, unknown>;
}

export const NOT_A_WEB_ADDRESS = '주소는 http:// 또는 https:// 로 시작해야 합니다';

// Throws only when the request cannot be made at all; an unreadable body
// counts as an empty object. An address without its scheme would be taken for
// a path of this program's own server, the password with it.
export async function post_pairing(url: string, email: string, password: string): Promise<PairReply> {
  if (!/^https?:\/\//i.test(url)) throw new Error(NOT_A_WEB_ADDRESS);
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  let body: Record<string, unknown> = {};
  try {
    const v: unknown = await res.json();
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) body = v as Record<string, unknown>;
  } catch {
    /* not JSON: an empty object */
  }
  return { status: res.status, ok: res.status >= 200 && res.status <= 299, body };
}

export const field = (body: Record<string, unknown>, key: string) => {
  const v = body[key];
  return typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v);
};

export const failure_text = (e: unknown) => (e instanceof Error ? e.message : String(e));

// An engine address typed without its scheme is reached over http, as the
// engines' client reaches it; to the page it would be a path of its own.
const with_scheme = (address: string) => (/^[a-z][a-z0-9+.-]*:\/\//i.test(address) ? address : 'http://' + address);

async function probe(label: string, address: string, path: string): Promise<string> {
  const base = address.trim();
  if (base === '') return label + ': 미설정';
  try {
    const res = await fetch(with_scheme(without_trailing_slash(base)) + path);
    return res.status < 500 ? label + ': 연결됨' : label + ': HTTP ' + res.status;
  } catch {
    return label + ': 연결 실패';
  }
}

// Both engines at once, speech first in the line; no key is sent.
export async function test_engines(whisper: string, llama: string): Promise<string> {
  const parts = await Promise.all([probe('자막(whisper)', whisper, '/'), probe('요약(llama)', llama, '/health')]);
  return parts.join(' · ');
}
