// The real program on a generated runtime folder, driven over the page socket
// as the page drives it. With --old it runs a second program on its own copy
// of the folder at the same time and asks both in turn, command by command,
// so that both see the same machine.
//
//   node bench/page_commands_bench.mjs --new build/qedrin --new-dir DIR \
//        [--old OLD_BIN --old-dir OLD_DIR] [--reps 11] [--passes 30]
//
// Prints, per command, the median reply time of each program beside the
// figure measured before this version and the goal; then get_call's reply
// time while another page runs a whole-archive overview, and the resident
// size over repeated passes of 23 commands.
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    new: { type: 'string' }, 'new-dir': { type: 'string' },
    old: { type: 'string' }, 'old-dir': { type: 'string' },
    reps: { type: 'string', default: '11' }, passes: { type: 'string', default: '30' },
  },
});
const reps = Number(opt.reps);

// One harness per program: the harness reads QEDRIN_BIN when it is loaded.
async function start(bin, dir, tag) {
  process.env.QEDRIN_BIN = bin;
  const h = await import(`../tests/e2e/harness.mjs?${tag}`);
  const q = await h.startQedrin({ runtimeDir: dir });
  const page = h.openPage(q);
  const other = h.openPage(q);
  await Promise.all([page.opened, other.opened]);
  return { tag, q, page, other };
}

async function timed(page, cmd, args) {
  const t0 = process.hrtime.bigint();
  const reply = await page.call(cmd, args);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
  return { ms, reply };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const rssMiB = (pid) => {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) / 1024 : NaN;
};

// [command, args, figure before (ms), goal (ms)]
const COMMANDS = [
  ['metrics_overview', { days: 0 }, 6500, 1000],
  ['metrics_overview', { days: 30 }, 221, 100],
  ['calls_by_serial', { serial: 'SN-01234', excludeId: null }, 823, 100],
  ['pending_followups', { limit: 200 }, 793, 100],
  ['data_stats', {}, 441, 100],
  ['count_empty_calls', {}, 381, 100],
  ['ingest_state', {}, 376, 100],
  ['phone_recovery_stats', { days: 30 }, 187, 100],
  ['scoring_progress', {}, 175, 100],
  ['get_customer_by_phone', { phone: '02-555-0123' }, 92, 2],
  ['get_customer_by_phone', { phone: '010-0000-0000' }, 92, 2],
  ['get_call', { id: 4242 }, null, null],
];
// A page's ordinary reads, for the resident size.
const PASS = [
  ...COMMANDS.map(([c, a]) => [c, a]),
  ['search_calls', { query: '누수점검' }], ['search_calls', { query: '555' }],
  ['keyword_alerts', { days: 30, limit: 50 }], ['list_customers', { query: '고객0' }],
  ['list_callbacks', { upcomingOnly: false }], ['list_agents', {}], ['phone_events_recent', { limit: 100 }],
  ['missed_calls', { onlyOpen: true, limit: 100 }], ['list_keywords', {}], ['get_setting', { key: 'asr_engine' }],
  ['list_by_phone', { phone: '02-555-0123' }],
];

const programs = [await start(opt.new, opt['new-dir'], 'new')];
if (opt.old) programs.unshift(await start(opt.old, opt['old-dir'], 'old'));
try {
  // Each program opens its archive (a previous version's file is brought up
  // to date on its first open) before anything is timed.
  for (const p of programs) {
    const { ms } = await timed(p.page, 'get_call', { id: 1 });
    console.log(`${p.tag}: first command (opens the archive) ${ms.toFixed(0)} ms`);
    for (const [cmd, args] of COMMANDS) await timed(p.page, cmd, args);
  }

  const results = [];
  for (const [cmd, args, before, goal] of COMMANDS) {
    const times = Object.fromEntries(programs.map((p) => [p.tag, []]));
    const answers = {};
    for (let i = 0; i < reps; ++i) {
      for (const p of programs) {
        const { ms, reply } = await timed(p.page, cmd, args);
        times[p.tag].push(ms);
        answers[p.tag] = JSON.stringify(reply.value);
      }
    }
    const same = opt.old ? (answers.old === answers.new ? 'same' : 'DIFFERENT') : '';
    results.push({ cmd: `${cmd} ${JSON.stringify(args)}`, before, goal, same,
                   ...Object.fromEntries(programs.map((p) => [p.tag, median(times[p.tag])])) });
  }
  const f = (x) => (x == null ? '–' : x >= 100 ? x.toFixed(0) : x.toFixed(2));
  console.log(`\n| command | before (issue) | ${programs.map((p) => p.tag).join(' | ')} | goal | answers |`);
  console.log(`|---|---|${programs.map(() => '---').join('|')}|---|---|`);
  for (const r of results) {
    console.log(`| \`${r.cmd}\` | ${f(r.before)} | ${programs.map((p) => f(r[p.tag])).join(' | ')} | ${f(r.goal)} | ${r.same} |`);
  }

  // get_call on one page while the other page runs the whole-archive overview.
  console.log('\nget_call while another page runs metrics_overview {days: 0}:');
  for (const p of programs) {
    const waits = [];
    for (let i = 0; i < 5; ++i) {
      const long = p.other.call('metrics_overview', { days: 0 });
      await new Promise((r) => setTimeout(r, 20));
      waits.push((await timed(p.page, 'get_call', { id: 4242 + i })).ms);
      await long;
    }
    console.log(`  ${p.tag}: median ${f(median(waits))} ms (goal ≤ 10 ms)`);
  }

  console.log(`\nresident size over ${opt.passes} passes of ${PASS.length} commands (MiB):`);
  for (const p of programs) {
    const levels = [rssMiB(p.q.pid)];
    for (let pass = 0; pass < Number(opt.passes); ++pass) {
      await Promise.all([p.page, p.other].map(async (page, k) => {
        for (const [cmd, args] of (k ? [...PASS].reverse() : PASS)) await page.call(cmd, args);
      }));
      if ((pass + 1) % 5 === 0) levels.push(rssMiB(p.q.pid));
    }
    console.log(`  ${p.tag}: ${levels.map((x) => x.toFixed(0)).join(' → ')} (goal: levels off ≤ 80)`);
  }
} finally {
  for (const p of programs) { p.page.close(); p.other.close(); await p.q.stop(); }
}
