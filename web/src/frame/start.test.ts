import { describe, expect, it } from 'vitest';
import { page_mode } from './start';

describe('page_mode', () => {
  const base = 'http://127.0.0.1:1420';
  it.each([
    [`${base}/`, '', { kind: 'main' }],
    [
      `${base}/index.html?consult=1&seq=0&phone=01012345678`,
      '?consult=1&seq=0&phone=01012345678',
      { kind: 'consult', phone: '01012345678', name: '' },
    ],
    [
      `${base}/index.html?consult=1&seq=2&name=%EA%B9%80%EB%AF%BC%EC%88%98`,
      '?consult=1&seq=2&name=%EA%B9%80%EB%AF%BC%EC%88%98',
      { kind: 'consult', phone: '', name: '김민수' },
    ],
    [
      `${base}/index.html%3Fconsult%3D1%26seq%3D3%26phone%3D0212345678%26name%3D%25EA%25B9%2580`,
      '',
      { kind: 'consult', phone: '0212345678', name: '김' },
    ],
    [`${base}/index.html?consult=0`, '?consult=0', { kind: 'main' }],
    [`${base}/index.html%3Fconsult%3D2`, '', { kind: 'main' }],
    [`${base}/index.html%E0%A4%A%3Fconsult%3D1`, '', { kind: 'main' }],
  ])('%s', (href, search, want) => expect(page_mode(href, search)).toEqual(want));
});
