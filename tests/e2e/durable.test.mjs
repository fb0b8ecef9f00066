// The order in which the real program puts files on disk, read from a system
// call trace: nothing is deleted or acknowledged before its new copy and the
// row naming it are flushed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, utimesSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, phoneRequest, startQedrin } from './harness.mjs';

const TRACE = ['fsync', 'fdatasync', 'write', 'sendto', 'writev', 'sendmsg'];

function straceSkipReason() {
  const probe = spawnSync('strace', ['-f', '-o', '/dev/null', 'true']);
  if (probe.error) return 'strace is not installed';
  if (probe.status !== 0) return `strace cannot trace here (no ptrace): ${probe.stderr.toString().trim()}`;
  return null;
}
const skip = straceSkipReason();
if (skip) console.log(`# skipped: ${skip}`);

// A recording made a while ago, as the ones a user files are: one written in
// the last seconds on another drive is left for the next scan.
function makeRecording(file, seconds = 3) {
  const r = spawnSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                                 `sine=frequency=300:duration=${seconds}`, file]);
  assert.equal(r.status, 0, r.stderr?.toString());
  const earlier = new Date(Date.now() - 60_000);
  utimesSync(file, earlier, earlier);
}

// One traced call: its thread, name, first argument and the rest of the line.
function parseTrace(text) {
  const calls = [];
  for (const line of text.split('\n')) {
    const m = line.match(/^(\d+)\s+([a-z0-9_]+)\((.*)$/);
    if (m) calls.push({ pid: m[1], name: m[2], args: m[3], line });
  }
  return calls;
}
// The path strace shows for a descriptor argument (-y): fsync(7</a/b>).
const fdPath = (c) => c.args.match(/^\d+<([^>]*)>/)?.[1];
const pathArgs = (c) => [...c.args.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
const isUnlink = (c) => c.name === 'unlink' || c.name === 'unlinkat';
const isRename = (c) => c.name.startsWith('rename');
const flushOf = (calls, file, from = 0) =>
  calls.findIndex((c, i) => i >= from && (c.name === 'fdatasync' || c.name === 'fsync') && fdPath(c) === file);

describe('durable order under a trace', { skip: skip ?? false }, () => {
  let q, page, work, traceFile;
  const calls = () => parseTrace(readFileSync(traceFile, 'utf8'));
  // An echoed marker in the trace: what follows its reply belongs to the next command.
  const mark = async (text) => {
    assert.equal((await page.call('test_echo', { text })).value, text);
    await new Promise((r) => setTimeout(r, 200));  // strace writes its log as it goes
  };
  const sends = (c) => ['write', 'writev', 'sendto', 'sendmsg'].includes(c.name);
  // Where the marker's reply went out.
  const markAt = (list, text) => {
    const at = list.findIndex((c) => sends(c) && c.args.includes(`"value\\":\\"${text}\\"`));
    assert.ok(at >= 0, `marker ${text} not in the trace`);
    return at;
  };

  before(async () => {
    work = mkdtempSync('/tmp/qedrin-durable-');
    traceFile = path.join(work, 'trace.txt');
    q = await startQedrin({ wrap: ['strace', '-f', '-qq', '-y', '-s', '200', '-o', traceFile,
                                   '-e', `trace=%file,${TRACE.join(',')}`] });
    page = openPage(q);
    await page.opened;
    const ffmpegDir = path.join(q.runtimeDir, 'bin', 'ffmpeg');
    mkdirSync(ffmpegDir, { recursive: true });
    symlinkSync('/usr/bin/ffmpeg', path.join(ffmpegDir, 'ffmpeg'));
    symlinkSync('/usr/bin/ffprobe', path.join(ffmpegDir, 'ffprobe'));
  });
  after(async () => {
    page?.close();
    // The tracer's first line is the program's own: end it, and the tracer follows.
    const first = traceFile && parseTrace(readFileSync(traceFile, 'utf8'))[0];
    if (first) process.kill(Number(first.pid), 'SIGTERM');
    await q?.stop();
    if (work) if (!process.env.KEEP_TRACE) rmSync(work, { recursive: true, force: true });
  });

  const noShm = existsSync('/dev/shm') ? false : 'no /dev/shm: no second file system to scan from';
  test('a scan from another file system flushes each copy and its folder before removing the source',
       { skip: noShm }, async () => {
    const inbox = mkdtempSync('/dev/shm/qedrin-inbox-');
    try {
      const names = ['a_240501_101500.wav', 'b_240502_111500.wav', 'c_240503_121500.wav'];
      for (const n of names) makeRecording(path.join(inbox, n));
      await mark('MARK-cross-scan');
      const ids = await page.call('scan_recordings', { folder: inbox, recursive: false });
      assert.equal(ids.value?.length, 3, JSON.stringify(ids));
      const list = calls();
      const from = markAt(list, 'MARK-cross-scan');
      for (const n of names) {
        const source = path.join(inbox, n);
        const removed = list.findIndex((c, i) => i > from && isUnlink(c) && pathArgs(c).includes(source));
        assert.ok(removed > from, `no removal of ${source}`);
        // The rename that the other file system refused names the destination.
        const refused = list.findIndex((c, i) => i > from && isRename(c) && pathArgs(c)[0] === source &&
                                                 c.args.includes('EXDEV'));
        assert.ok(refused > from, `${n}: no cross-device rename`);
        const dest = pathArgs(list[refused])[1];
        const copy = flushOf(list, dest, refused);
        assert.ok(copy > refused && copy < removed, `${n}: copy flushed at ${copy}, source removed at ${removed}`);
        const folder = flushOf(list, path.dirname(fdPath(list[copy])), copy);
        assert.ok(folder > copy && folder < removed, `${n}: folder flushed at ${folder}, removed at ${removed}`);
      }
    } finally {
      rmSync(inbox, { recursive: true, force: true });
    }
  });

  test('a same-drive scan commits its rows to disk before the first rename', async () => {
    const inbox = path.join(work, 'inbox');
    mkdirSync(inbox);
    for (const n of ['d_240504_101500.wav', 'e_240505_111500.wav']) makeRecording(path.join(inbox, n));
    await mark('MARK-same-scan');
    const ids = await page.call('scan_recordings', { folder: inbox, recursive: false });
    assert.equal(ids.value?.length, 2, JSON.stringify(ids));
    const list = calls();
    const from = markAt(list, 'MARK-same-scan');
    const rename = list.findIndex((c, i) => i > from && isRename(c) && pathArgs(c)[0]?.startsWith(inbox));
    assert.ok(rename > from, 'no rename out of the inbox');
    const wal = list.findIndex((c, i) => i > from && (c.name === 'fdatasync' || c.name === 'fsync') &&
                                         fdPath(c)?.endsWith('archive.db-wal'));
    assert.ok(wal > from && wal < rename, `WAL flushed at ${wal}, first rename at ${rename}`);
    // Same drive: the files themselves are not flushed.
    assert.equal(list.slice(from, rename + 20).filter((c) => c.name === 'fdatasync' &&
                                                             fdPath(c)?.endsWith('.wav')).length, 0);
  });

  test('the Opus conversion that deletes originals flushes the copy, then the row, then removes', async () => {
    for (const [k, v] of [['opus_delete_original', '1'], ['opus_enabled', '1']])
      assert.equal((await page.call('set_setting', { key: k, value: v })).error, undefined);
    const db = path.join(q.runtimeDir, 'archive.db');
    const done = spawnSync('sqlite3', ['-cmd', '.timeout 5000', db,
                                       "UPDATE calls SET status='done' WHERE file_name LIKE 'd_%'"]);
    assert.equal(done.status, 0, done.stderr?.toString());
    const row = spawnSync('sqlite3', ['-cmd', '.timeout 5000', db, "SELECT file_path FROM calls WHERE file_name LIKE 'd_%'"]);
    const source = row.stdout.toString().trim();
    assert.ok(source.endsWith('.wav'), source);
    await mark('MARK-opus');
    const r = await page.call('convert_existing_opus');
    assert.equal(r.error, undefined, JSON.stringify(r));
    const list = calls();
    const from = markAt(list, 'MARK-opus');
    const opusFile = source.replace(/\.wav$/, '.opus');
    const removed = list.findIndex((c, i) => i > from && isUnlink(c) && pathArgs(c).includes(source));
    assert.ok(removed > from, `no removal of ${source}`);
    const copy = list.findIndex((c, i) => i > from && c.name === 'fdatasync' && fdPath(c) === opusFile);
    assert.ok(copy > from && copy < removed, `Opus flushed at ${copy}, source removed at ${removed}`);
    const wal = list.findIndex((c, i) => i > copy && (c.name === 'fdatasync' || c.name === 'fsync') &&
                                         fdPath(c)?.endsWith('archive.db-wal'));
    assert.ok(wal > copy && wal < removed, `WAL flushed at ${wal}, source removed at ${removed}`);
  });

  test('an upload is flushed with its folder before the 200 goes out', async () => {
    const folder = path.join(work, 'phone');
    mkdirSync(folder);
    assert.equal((await page.call('set_setting', { key: 'recordings_folder', value: folder })).error, undefined);
    const started = await page.call('start_missed_server', { port: 0, token: 'tok-e2e-durable' });
    const port = started.value;
    assert.ok(port > 0, JSON.stringify(started));
    await mark('MARK-rec');
    const answer = await phoneRequest(port, 'POST', '/rec?k=tok-e2e-durable&name=up.m4a', Buffer.alloc(4096, 7));
    assert.equal(answer.status, 200);
    assert.equal(answer.text, 'ok');
    await new Promise((r) => setTimeout(r, 200));
    const list = calls();
    const from = markAt(list, 'MARK-rec');
    const reply = list.findIndex((c, i) => i > from && sends(c) &&
                                           c.args.includes('HTTP/1.1 200'));
    assert.ok(reply > from, 'no 200 written');
    const file = list.findIndex((c, i) => i > from && c.name === 'fdatasync' &&
                                          fdPath(c)?.startsWith(folder + '/') && fdPath(c).endsWith('up.m4a'));
    assert.ok(file > from && file < reply, `file flushed at ${file}, 200 written at ${reply}`);
    const dir = flushOf(list, folder, file);
    assert.ok(dir > file && dir < reply, `folder flushed at ${dir}, 200 written at ${reply}`);
    await page.call('stop_missed_server');
  });

  test('each phone route that stores what the phone sent flushes the log before its 200', async () => {
    const token = 'tok-e2e-durable';
    const started = await page.call('start_missed_server', { port: 0, token });
    const port = started.value;
    assert.ok(port > 0, JSON.stringify(started));
    const callback = await page.call('create_callback', { phone: '010-3333-4444', remindAt: '2030-01-01 10:00' });
    assert.ok(callback.value > 0, JSON.stringify(callback));
    const routes = [
      ['/call', JSON.stringify({ events: [{ id: 'ev-durable-1', phone: '010-3333-4444', at: '2026-03-05 10:00:00',
                                            kind: 'missed', dev: 'phone-1' }] })],
      ['/contacts', JSON.stringify({ contacts: [{ name: '김내구', phone: '010-3333-4444' }] })],
      ['/memo', JSON.stringify({ phone: '010-3333-5555', text: '다시 전화 부탁' })],
      ['/done', JSON.stringify({ kind: 'callback', id: callback.value })],
      ['/missed', 'caller=010-3333-6666&time=2026-03-05%2011:00&msg=x'],
    ];
    for (const [route, body] of routes) {
      await mark(`MARK-${route}`);
      const answer = await phoneRequest(port, 'POST', `${route}?k=${token}`, body);
      assert.equal(answer.status, 200, `${route}: ${answer.text}`);
      assert.notEqual(answer.text, 'dup', route);
      await new Promise((r) => setTimeout(r, 200));
      const list = calls();
      const from = markAt(list, `MARK-${route}`);
      const reply = list.findIndex((c, i) => i > from && sends(c) && c.args.includes('HTTP/1.1 200'));
      assert.ok(reply > from, `${route}: no 200 written`);
      const wal = list.findIndex((c, i) => i > from && (c.name === 'fdatasync' || c.name === 'fsync') &&
                                           fdPath(c)?.endsWith('archive.db-wal'));
      assert.ok(wal > from && wal < reply, `${route}: WAL flushed at ${wal}, 200 written at ${reply}`);
    }
    await page.call('stop_missed_server');
  });
});
