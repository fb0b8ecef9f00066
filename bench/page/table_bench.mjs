// What a user waits for on a generated archive of 100,000 calls and 20,000
// customers, each figure beside its reference from the same run, in one table
// (`make bench-page`). The drivers beside this file measure; their own output
// goes to the error stream, the table to standard output.
// Usage: node bench/page/table_bench.mjs [build dir] [rounds]
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';

const root = path.resolve(import.meta.dirname, '../..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const rounds = String(process.argv[3] ?? 5);

// Made once and kept (it takes a while), as the dashboard benchmark keeps its own.
const archive = process.env.QEDRIN_BENCH_PAGE_DIR ?? path.join(tmpdir(), 'qedrin-bench-page-100k');
if (!existsSync(path.join(archive, 'archive.db'))) {
  mkdirSync(archive, { recursive: true });
  execFileSync(path.join(build, 'bench/make_bench_runtime'), [archive, '100000', '20000'], { stdio: ['ignore', 2, 2] });
}

const scratch = mkdtempSync(path.join(tmpdir(), 'qedrin-bench-page-'));
// Runs one driver; its figures, or the reason there are none.
function driver(name, args, env = {}) {
  const report = path.join(scratch, name + '.json');
  const r = spawnSync(process.execPath, args, {
    cwd: root, stdio: ['ignore', 2, 2], env: { ...process.env, QEDRIN_BENCH_REPORT: report, ...env },
  });
  if (r.status !== 0 || !existsSync(report)) return { failed: `${name} ended with ${r.status ?? r.signal}` };
  return JSON.parse(readFileSync(report, 'utf8'));
}

const page = (file) => path.join(root, 'bench/page', file);
const dash = driver('dashboard', [page('dashboard_bench.mjs'), build, rounds], { QEDRIN_DASHBOARD_BENCH_DIR: archive });
const empty = mkdtempSync(path.join(tmpdir(), 'qedrin-bench-page-empty-'));
const dashEmpty = driver('dashboard-empty', [page('dashboard_bench.mjs'), build, rounds],
  { QEDRIN_DASHBOARD_BENCH_DIR: empty, QEDRIN_DASHBOARD_BENCH_EMPTY: '1' });
rmSync(empty, { recursive: true, force: true });
const detail = driver('call-detail', [page('call_detail_bench.mjs'), build],
  { SKIP_WAVEFORM: '1', QEDRIN_BENCH_RUNTIME: archive });
const browse = driver('browse', [page('browse_bench.mjs'), build, rounds], { QEDRIN_BENCH_RUNTIME: archive });

// The phone link's own benchmark prints requests per second, ours and the reference's.
let who = { failed: 'phonelink_bench did not run' };
const phone = spawnSync(path.join(build, 'bench/phonelink_bench'), ['3'], { encoding: 'utf8' });
process.stderr.write(phone.stdout ?? '');
const rate = (label) => Number(new RegExp(`^${label}\\s+\\S+\\s+(\\S+)`, 'm').exec(phone.stdout ?? '')?.[1]);
if (phone.status === 0) who = { ours: rate('phone link server'), ref: rate('python3 -m http.server') };
rmSync(scratch, { recursive: true, force: true });

const rows = [];
const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(x < 10 ? 1 : 0)} ms` : '—');
const LONG_GOAL = '≤ 150 ms after its answer, no task over 50 ms';
function row(what, now, reference, ratio, goal) {
  rows.push([what, now, reference, Number.isFinite(ratio) ? `${ratio.toFixed(2)}×` : '—', goal]);
}
function failed(what, d, goal) {
  rows.push([what, `— (${d.failed})`, '—', '—', goal]);
}

if (dash.failed || dashEmpty.failed) failed('navigation → dashboard figures drawn', dash.failed ? dash : dashEmpty, '≤ 1.3× the empty archive, ≤ 1 s idle');
else row('navigation → dashboard figures drawn', ms(dash.drawn), `empty archive ${ms(dashEmpty.drawn)}`, dash.drawn / dashEmpty.drawn, '≤ 1.3× the empty archive, ≤ 1 s idle');

if (dash.failed) {
  failed("the dashboard's seven reads, first sent → last answered", dash, '≤ 1.5× the slowest alone');
} else {
  // The seven are the first work of a fresh program; so is the slowest read
  // alone in the reference. The same read once the program is warm, beside.
  const [slowest, first] = Object.entries(dash.first).sort((a, b) => b[1] - a[1])[0];
  const ref = `the slowest alone, first on a fresh program: \`${slowest}\` ${ms(first)} (warm ${ms(dash.alone[slowest])})`;
  row("the dashboard's seven reads at once on a bare socket", ms(dash.all), ref, dash.all / first, '≤ 1.5× the slowest alone');
  row("the dashboard's seven reads in the page, first sent → last answered", ms(dash.reads), ref, dash.reads / first, '≤ 1.5× the slowest alone');
  // Like for like in the page: the same read asked alone at the same moment
  // of the page's start (the other six held back until it is answered).
  row("the same, against the slowest asked alone by the page", ms(dash.reads),
    `\`${dash.slowest}\` alone in the page, the others held back ${ms(dash.aloneInPage)}`, dash.reads / dash.aloneInPage, '≤ 1.5× the slowest alone');
}

if (detail.failed) {
  failed('open a call with a 2,000-line transcript → lines drawn', detail, LONG_GOAL);
} else {
  // The longest task of any opening of that call: the page must not freeze
  // (it reports tasks of 50 ms and more only, so none reads as 0).
  const task = (t) => (t > 0 ? `longest task ${ms(t)}` : 'no task over 50 ms');
  row('open a call with a 2,000-line transcript → lines drawn', `${ms(detail.long)}; ${task(detail.longest.long)}`,
    `a one-line call ${ms(detail.short)}; \`get_call\` of the long call ${ms(detail.getCall)} bare`, detail.long / detail.short, LONG_GOAL);
  row('open a call with a 10,000-line transcript → lines drawn', `${ms(detail.longer)}; ${task(detail.longest.longer)}`,
    `a one-line call ${ms(detail.short)}`, detail.longer / detail.short, LONG_GOAL);
  const perSecond = (x) => `${x.toFixed(2)} frames dropped/s`;
  row('playing the 10,000-line call, 6 s', `${perSecond(detail.playback.page)}; ${task(detail.playback.longest)}`,
    `a plain page in the same browser ${perSecond(detail.playback.plain)}`, detail.playback.page / detail.playback.plain,
    'no goal set: the page keeps drawing while it plays');
  // The frame's own poll may fall into an opening; it is not the detail's.
  for (const [cmd, t] of Object.entries(detail.reads).filter(([cmd]) => cmd !== 'is_batch_running'))
    // Against the same seven at once from a plain socket of the same browser:
    // its own round trip, which a client outside the browser does not pay.
    row(`the call detail's \`${cmd}\` as the page sees it`, ms(t.page),
      `the seven at once from a plain socket in the same browser ${ms(t.browser)}; bare outside it ${ms(t.together)} at once, ${ms(t.bare)} alone`,
      t.page / t.browser, '≤ 2× bare');
}

if (browse.failed) failed('Enter in the top bar → 500 rows drawn', browse, '≤ 3× bare');
else row('Enter in the top bar → 500 rows drawn', ms(browse.painted), `the bare round trip ${ms(browse.bare)}`, browse.painted / browse.bare, '≤ 3× bare');

if (who.failed) failed("the phone's `GET /who`", who, '≥ 2× the reference');
else row("the phone's `GET /who`", `${who.ours.toFixed(0)} requests/s`, `Python's \`http.server\` ${who.ref.toFixed(0)}/s`, who.ours / who.ref, '≥ 2× the reference');

console.log(`\nmake bench-page: 100,000 calls, 20,000 customers; medians of ${rounds} rounds; load average ${loadavg()[0].toFixed(1)}\n`);
console.log('| what a user waits for | now | reference in the same run | ratio | goal |');
console.log('|---|---|---|---|---|');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);
