// Black-box tests of the built program: the page socket, the gate, playback
// files, and the page in a real browser.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, request, startQedrin } from './harness.mjs';

let q;
before(async () => { q = await startQedrin(); });
after(async () => { await q?.stop(); });

describe('page socket', () => {
  test('a command goes out and its answer comes back by id', async () => {
    const page = openPage(q);
    await page.opened;
    const [a, b] = await Promise.all([page.call('test_echo', { text: '안녕하세요' }), page.call('nope_cmd')]);
    assert.deepEqual(a, { id: 1, ok: true, value: '안녕하세요' });
    assert.deepEqual(b, { id: 2, ok: false, error: 'Command nope_cmd not found' });
    assert.equal((await page.call('test_fail', { text: '실패' })).error, '실패');
    page.close();
  });

  test('a byte answer is a header frame followed by one binary frame', async () => {
    const page = openPage(q);
    await page.opened;
    const frames = [];
    page.ws.on('message', (data, isBinary) => frames.push(isBinary ? Buffer.from(data) : JSON.parse(data.toString())));
    page.ws.send(JSON.stringify({ id: 9, cmd: 'test_bytes', args: { text: 'RIFF' } }));
    while (frames.length < 2) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(frames[0], { id: 9, ok: true, bytes: 4 });
    assert.equal(frames[1].toString(), 'RIFF');
    page.close();
  });

  test('an event reaches every page that listens to it', async () => {
    const a = openPage(q, { label: 'main' });
    const b = openPage(q, { label: 'consult-01012345678-0' });
    await Promise.all([a.opened, b.opened]);
    assert.equal((await a.call('plugin:event|listen', { event: 'batch-progress' })).ok, true);
    assert.equal((await b.call('plugin:event|listen', { event: 'batch-progress' })).ok, true);
    const payload = { index: 1, total: 3, file_name: '통화.m4a', stage: 'start', message: '' };
    assert.equal((await a.call('plugin:event|emit', { event: 'batch-progress', payload })).ok, true);
    const want = { event: 'batch-progress', payload };
    assert.deepEqual(await a.nextEvent(), want);
    assert.deepEqual(await b.nextEvent(), want);
    a.close();
    b.close();
  });

  test('plugin commands outside the capability are refused', async () => {
    const page = openPage(q, { label: 'main' });
    await page.opened;
    assert.deepEqual(await page.call('plugin:shell|execute', { program: 'sh' }),
                     { id: 1, ok: false, error: 'Command plugin:shell|execute not allowed by ACL' });
    const open = await page.call('plugin:shell|open', { path: '/etc/passwd' });
    assert.equal(open.ok, false);
    assert.match(open.error, /웹 주소/);
    page.close();
  });

  test('eight long commands in flight do not delay a short one', async () => {
    const page = openPage(q);
    await page.opened;
    const long = Array.from({ length: 8 }, () => page.call('test_sleep', { ms: 3000 }));
    await new Promise((r) => setTimeout(r, 100));
    const t0 = Date.now();
    const short = await page.call('test_echo', { text: 'x' });
    const elapsed = Date.now() - t0;
    assert.equal(short.value, 'x');
    assert.ok(elapsed < 1500, `short command took ${elapsed} ms`);
    const done = await Promise.all(long);
    assert.ok(done.every((r) => r.ok && r.value === 3000));
    page.close();
  });
});

describe('gate', () => {
  const refused = (opts) => {
    const page = openPage(q, opts);
    return page.opened.then(() => { page.close(); return false; }, (e) => /403/.test(e.message));
  };

  test('a socket without the cookie, from a foreign origin or for a foreign host is refused', async () => {
    assert.equal(await refused({ headers: { Cookie: '' } }), true);
    assert.equal(await refused({ headers: { Cookie: `qedrin_session_${q.port}=${'0'.repeat(64)}` } }), true);
    assert.equal(await refused({ headers: { Origin: 'http://evil.example' } }), true);
    assert.equal(await refused({ headers: { Host: `evil.example:${q.port}` } }), true);
    // Control: the same socket with our own headers opens.
    assert.equal(await refused({}), false);
  });

  test('HTTP requests need our host and the cookie, and carry no CORS headers', async () => {
    assert.equal((await request(q, '/', { Cookie: '' })).status, 403);
    assert.equal((await request(q, '/', { Host: `attacker.example:${q.port}` })).status, 403);
    const ok = await request(q, '/', { Origin: 'http://evil.example' });
    assert.equal(ok.status, 200);
    assert.equal(ok.headers['access-control-allow-origin'], undefined);
    assert.equal(ok.headers['x-frame-options'], 'DENY');
    assert.equal(ok.headers['x-content-type-options'], 'nosniff');
    assert.equal(ok.headers['referrer-policy'], 'same-origin');
    const start = await request(q, new URL(q.startUrl).pathname + new URL(q.startUrl).search, { Cookie: '' });
    assert.equal(start.status, 303);
    assert.match(start.headers['set-cookie'][0], /HttpOnly; SameSite=Strict/);
  });
});

describe('playback files', () => {
  let wav;
  let secret;
  before(() => {
    // A tiny 8 kHz mono 16-bit WAV: header plus 1000 samples.
    const samples = Buffer.alloc(2000, 7);
    const h = Buffer.alloc(44);
    h.write('RIFF', 0); h.writeUInt32LE(36 + samples.length, 4); h.write('WAVE', 8); h.write('fmt ', 12);
    h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(8000, 24);
    h.writeUInt32LE(16000, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34); h.write('data', 36);
    h.writeUInt32LE(samples.length, 40);
    mkdirSync(path.join(q.runtimeDir, 'archive', 'recordings'), { recursive: true });
    wav = path.join(q.runtimeDir, 'archive', 'recordings', '통화 01012345678.wav');
    writeFileSync(wav, Buffer.concat([h, samples]));
    secret = path.join(q.runtimeDir, 'private.wav');
    writeFileSync(secret, 'not for the page');
  });
  const url = (p) => '/local-file?path=' + encodeURIComponent(p);

  test('serves a byte range with the audio type', async () => {
    const r = await request(q, url(wav), { Range: 'bytes=0-43', 'Sec-Fetch-Site': 'same-origin' });
    assert.equal(r.status, 206);
    assert.equal(r.headers['content-type'], 'audio/wav');
    assert.equal(r.headers['content-range'], 'bytes 0-43/2044');
    assert.equal(r.body.subarray(0, 4).toString(), 'RIFF');
    assert.equal(r.body.length, 44);
    const whole = await request(q, url(wav));
    assert.equal(whole.status, 200);
    assert.equal(whole.body.length, 2044);
    const beyond = await request(q, url(wav), { Range: 'bytes=2044-' });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers['content-range'], 'bytes */2044');
  });

  test('refuses files outside the archive folder', async () => {
    const rec = path.join(q.runtimeDir, 'archive', 'recordings');
    for (const target of [
      url(secret),
      url(rec + '/../private.wav'),
      '/local-file?path=' + encodeURIComponent(rec) + '%2F..%2Fprivate.wav',
      url('/etc/passwd'),
    ]) {
      const r = await request(q, target);
      assert.equal(r.status, 403, target);
      assert.doesNotMatch(r.body.toString(), /not for the page/);
    }
    assert.equal((await request(q, url(wav), { Origin: 'http://evil.example' })).status, 403);
  });
});

describe('page in a browser', () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  test('the start address leads to the connected page under its security policy', async () => {
    const page = await browser.context.newPage();
    const main = page.waitForResponse((r) => new URL(r.url()).pathname === '/');
    await page.goto(q.startUrl);
    const csp = (await main).headers()['content-security-policy'];
    assert.match(csp, /^default-src 'self';/);
    assert.match(csp, /; script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'$/);
    // The hash is the entry script's, the one the page names; the frame's
    // script it loads comes from the page's own origin.
    const html = await (await main).text();
    const entry = /<script type="module" crossorigin src="([^"]+)"/.exec(html)?.[1];
    assert.ok(entry, html);
    const script = await request(q, entry);
    assert.equal(script.status, 200, entry);
    const hash = createHash('sha256').update(script.body).digest('base64');
    assert.ok(csp.endsWith(`'sha256-${hash}'`), `${csp} for ${entry}`);
    assert.equal(new URL(page.url()).pathname, '/');
    await page.locator('[data-connected="1"]').waitFor({ state: 'attached', timeout: 10000 });
    await page.close();
  });

  test('an inline script does not run; inline styles apply', async () => {
    const page = await browser.context.newPage();
    await page.goto(q.startUrl);
    await page.locator('[data-connected="1"]').waitFor({ state: 'attached', timeout: 10000 });
    const result = await page.evaluate(async () => {
      let violated = false;
      document.addEventListener('securitypolicyviolation', () => { violated = true; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      const d = document.createElement('div');
      d.setAttribute('style', 'width: 123px');
      document.body.appendChild(d);
      await new Promise((r) => setTimeout(r, 200));
      return { ran: window.__inlineRan === true, violated, width: d.getBoundingClientRect().width };
    });
    assert.deepEqual(result, { ran: false, violated: true, width: 123 });
    await page.close();
  });
});
