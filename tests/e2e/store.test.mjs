// Two pages on one archive: a long store command on one page does not hold up
// a short read on the other.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startQedrin, openPage } from './harness.mjs';

// Calls whose speaker segments are long, so that the first overview after
// they arrive computes their metrics for a while.
const SEED = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
INSERT INTO calls(file_path, file_name, called_at, duration_sec, status, speakers)
SELECT '/rec/' || i || '.m4a', i || '.m4a', '2025-01-01T10:00:00+09:00', 600, 'done',
       '{"segments":[' || replace(printf('%.3000c', '*'), '*', '{"start":0,"end":1.5,"speaker":"A"},')
       || '{"start":2,"end":3,"speaker":"B"}]}'
FROM n;`;

describe('store reads beside the writer', () => {
  let q;
  before(async () => { q = await startQedrin(); });
  after(async () => { await q?.stop(); });

  test('get_call on one page is answered while another page waits for a whole-archive overview', async () => {
    const slow = openPage(q);
    const quick = openPage(q);
    await Promise.all([slow.opened, quick.opened]);
    const none = await quick.call('get_call', { id: 1 });  // opens the archive
    assert.equal(none.ok, true);
    execFileSync('sqlite3', [path.join(q.runtimeDir, 'archive.db'), SEED]);

    const order = [];
    const sent = Date.now();
    let overviewAt = 0;
    const overview = slow.call('metrics_overview', { days: 0 }).then((r) => {
      order.push('overview');
      overviewAt = Date.now();
      return r;
    });
    await new Promise((r) => setTimeout(r, 100));
    const call = await quick.call('get_call', { id: 7 });
    order.push('get_call');
    const callAt = Date.now();
    const done = await overview;

    assert.equal(call.ok, true, JSON.stringify(call));
    assert.equal(call.value.id, 7);
    assert.equal(done.ok, true, JSON.stringify(done));
    assert.equal(done.value.calls_counted, 600);
    assert.deepEqual(order, ['get_call', 'overview']);
    // Not merely first: answered while the overview still had most of its work
    // ahead (a get_call that waited for it would come just before its answer).
    assert.ok(overviewAt - callAt > (overviewAt - sent) / 2,
              `get_call after ${callAt - sent} ms, overview after ${overviewAt - sent} ms`);
    slow.close();
    quick.close();
  });
});

describe('the archive the program leaves when it ends', () => {
  test('no write-ahead log is left for the next start, and what was written is in the file', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'qedrin-e2e-end-'));
    try {
      const q = await startQedrin({ runtimeDir: dir });
      const page = openPage(q);
      await page.opened;
      const saved = await page.call('set_setting', { key: 'recordings_folder', value: dir });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      const wal = path.join(dir, 'archive.db-wal');
      assert.ok(existsSync(wal) && statSync(wal).size > 0, 'the write went to the log');
      page.close();
      await q.stop();
      assert.equal(existsSync(wal) ? statSync(wal).size : 0, 0);
      const stored = execFileSync('sqlite3', [path.join(dir, 'archive.db'),
        "SELECT value FROM app_settings WHERE key = 'recordings_folder'"]).toString().trim();
      assert.equal(stored, dir);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
