// A headless chromium driven over its DevTools protocol with only the Page
// and Runtime domains, for the page benchmarks. Playwright keeps the Network
// domain on for every page and so copies each WebSocket frame to its driver:
// in the same page and program a 0.64 MB reply took 90 – 108 ms under it and
// 34 ms without, a cost no user's browser pays.
//
//   const b = await launch_plain();
//   const page = await b.newPage({ width: 1180, height: 820 });
//   await page.addInitScript('window.x = 1');
//   await page.goto(url);
//   await page.waitForFunction('window.x === 1');
//   const v = await page.evaluate((arg) => arg + 1, 41);
//   await page.close();
//   await b.close();
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '../..');
const { WebSocket } = createRequire(path.join(root, 'tests/e2e/package.json'))('ws');

// Parts of chromium's own window that the program's window has not. Each new
// context loaded the address bar's popup page (chrome://omnibox-popup) in a
// renderer of its own, about a core's worth of work during the first 600 ms
// of the page under test.
export const NOT_A_WINDOW = 'WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup';

export async function launch_plain() {
  const profile = mkdtempSync(path.join(tmpdir(), 'qedrin-bench-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', `--disable-features=${NOT_A_WINDOW}`,
                // The driver's clicks are no user's gesture; a user's click on play is.
                '--autoplay-policy=no-user-gesture-required',
                '--remote-debugging-port=0', `--user-data-dir=${profile}`, 'about:blank'];
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  const proc = spawn(process.env.CHROMIUM ?? '/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  // A driver that fails midway leaves no browser behind.
  const orphaned = () => proc.kill('SIGKILL');
  process.once('exit', orphaned);
  const address = await new Promise((resolve, reject) => {
    let err = '';
    const timer = setTimeout(() => reject(new Error('chromium gave no DevTools address: ' + err)), 30000);
    proc.stderr.on('data', (d) => {
      err += d;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(err);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`chromium ended with ${code}: ${err}`)); });
  });
  const ws = new WebSocket(address, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let next = 0;
  const waiting = new Map();
  ws.on('message', (data) => {
    const m = JSON.parse(data);
    const w = m.id !== undefined && waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (m.error) w.reject(new Error(`${w.method}: ${m.error.message}`));
    else w.resolve(m.result);
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, { resolve, reject, method });
    ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
  });

  async function newPage({ width = 1180, height = 820 } = {}) {
    // A fresh context per page: no storage or cookies from an earlier page.
    const { browserContextId } = await send('Target.createBrowserContext', { disposeOnDetach: true });
    const { targetId } = await send('Target.createTarget', { url: 'about:blank', browserContextId });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const on = (method, params) => send(method, params, sessionId);
    await on('Page.enable');
    await on('Runtime.enable');
    await on('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    await on('Emulation.setLocaleOverride', { locale: 'ko-KR' });
    await on('Emulation.setTimezoneOverride', { timezoneId: 'Asia/Seoul' });
    const evaluate = async (fn, arg) => {
      const expression = typeof fn === 'function' ? `(${fn})(${JSON.stringify(arg)})` : String(fn);
      const r = await on('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
      return r.result.value;
    };
    return {
      addInitScript: (source) => on('Page.addScriptToEvaluateOnNewDocument', { source }),
      goto: (url) => on('Page.navigate', { url }),
      evaluate,
      // Polls `expression` (its timing is the page's own marks, not this poll).
      async waitForFunction(expression, { timeout = 60000 } = {}) {
        for (const end = Date.now() + timeout; ;) {
          try {
            if (await evaluate(`!!(${expression})`)) return;
          } catch { /* the page is between documents */ }
          if (Date.now() > end) throw new Error(`not true within ${timeout} ms: ${expression}`);
          await new Promise((r) => setTimeout(r, 10));
        }
      },
      async close() {
        await send('Target.closeTarget', { targetId });
        await send('Target.disposeBrowserContext', { browserContextId }).catch(() => {});
      },
    };
  }

  return {
    newPage,
    async close() {
      ws.close();
      process.removeListener('exit', orphaned);
      proc.kill();
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
      // Its helper processes may still be writing the profile a moment longer.
      try {
        rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch { /* left in the temporary folder */ }
    },
  };
}
