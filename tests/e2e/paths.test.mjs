// Black-box tests of the built program: texts that become paths, and who may
// read the files it keeps.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startQedrin } from './harness.mjs';

const NUL_REFUSED = '경로에 쓸 수 없는 NUL 문자가 들어 있습니다';

let q;
before(async () => { q = await startQedrin(); });
after(async () => { await q?.stop(); });

// Every file below `dir`, as paths relative to it.
function filesBelow(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name)))
    .sort();
}

describe('a NUL in a path', () => {
  test('scan_recordings refuses it and moves nothing', async () => {
    const inbox = path.join(q.runtimeDir, 'inbox');
    mkdirSync(inbox, { recursive: true });
    writeFileSync(path.join(inbox, '통화 녹음 01012345678_240105_093000.m4a'), 'audio');
    writeFileSync(path.join(inbox, '주소록.vcf'), 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:홍길동\r\nTEL:01012345678\r\nEND:VCARD\r\n');
    const before = filesBelow(inbox);
    const page = openPage(q);
    await page.opened;
    for (const folder of [`${inbox}\u0000/x`, `${inbox}/\u0000`, '\u0000']) {
      for (const recursive of [false, true]) {
        const r = await page.call('scan_recordings', { folder, recursive });
        assert.equal(r.ok, false, JSON.stringify(folder));
        assert.equal(r.error, NUL_REFUSED);
      }
    }
    assert.ok(existsSync(inbox), 'the inbox is still there');
    assert.deepEqual(filesBelow(inbox), before);
    assert.deepEqual(filesBelow(path.join(q.runtimeDir, 'archive')), []);

    // A stored archive folder with a NUL is refused the same way.
    assert.equal((await page.call('set_setting', { key: 'archive_folder', value: `${q.runtimeDir}\u0000/elsewhere` })).ok, true);
    const r = await page.call('scan_recordings', { folder: inbox, recursive: false });
    assert.equal(r.error, NUL_REFUSED);
    assert.deepEqual(filesBelow(inbox), before);
    assert.equal((await page.call('archive_base_dir')).error, NUL_REFUSED);
    assert.equal((await page.call('set_setting', { key: 'archive_folder', value: '' })).ok, true);

    // Without the NUL the same inbox is filed.
    const filed = await page.call('scan_recordings', { folder: inbox, recursive: false });
    assert.equal(filed.ok, true, filed.error);
    assert.equal(filed.value.length, 1);
    page.close();
  });

  test('import_vcf refuses it and reads nothing', async () => {
    const file = path.join(q.runtimeDir, 'contacts.vcf');
    writeFileSync(file, 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:김철수\r\nTEL:01098765432\r\nEND:VCARD\r\n');
    const page = openPage(q);
    await page.opened;
    const phonebook = (await page.call('phonebook_stats')).value;
    const r = await page.call('import_vcf', { path: `${file}\u0000.txt` });
    assert.deepEqual({ ok: r.ok, error: r.error }, { ok: false, error: NUL_REFUSED });
    assert.deepEqual((await page.call('phonebook_stats')).value, phonebook);
    // The file itself is read when named without the NUL.
    assert.equal((await page.call('import_vcf', { path: file })).value.cards, 1);
    page.close();
  });
});

describe('files of the archive', () => {
  test('the database and its WAL and shared-memory files are the user\'s only', async () => {
    const page = openPage(q);
    await page.opened;
    assert.equal((await page.call('set_setting', { key: 'pc_name', value: '카운터' })).ok, true);
    page.close();
    for (const name of ['archive.db', 'archive.db-wal', 'archive.db-shm']) {
      const mode = statSync(path.join(q.runtimeDir, name)).mode & 0o777;
      assert.equal(mode.toString(8), '600', name);
    }
  });
});
