// The settings sections for watch words, the phone book, agents and speaker
// separation, with scripted replies and events.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openMockedPage } from './page_harness.mjs';
import { later, openSettings, section, settings, settle, writes, startForFile } from './settings_page.mjs';

const run = startForFile();

describe('watch words, phone book and agents', () => {
  test('a word is trimmed, not sent twice, and a comma stays inside it', async () => {
    const words = ['계약'];
    const m = await openMockedPage(run.q, run.browser.context, { replies: {
      list_keywords: () => [...words].sort(),
      add_keyword: ({ word }) => { words.push(word.trim()); return null; },
      remove_keyword: ({ word }) => { words.splice(words.indexOf(word), 1); return null; },
    } });
    await openSettings(m.page);
    const sec = section(m.page, '지정 키워드 (굵게 표시)');
    const box = sec.getByRole('textbox', { name: '새 키워드' });
    assert.equal(await box.getAttribute('placeholder'), '예: 계약, 고장, 입금, 카드');
    await sec.getByText('계약', { exact: true }).waitFor();

    await box.fill('  계약  ');
    await box.press('Enter');
    assert.equal(await box.inputValue(), '');
    await box.fill('   ');
    await sec.getByRole('button', { name: '추가' }).click();
    await settle(m);
    assert.equal(m.commands('add_keyword').length, 0, 'a listed word and a blank send nothing');

    await box.fill('계약, 고장');
    await sec.getByRole('button', { name: '추가' }).click();
    await sec.getByText('계약, 고장', { exact: true }).waitFor();
    await box.fill('AS');
    await box.press('Enter');
    await sec.getByText('AS', { exact: true }).waitFor();
    assert.deepEqual(m.commands('add_keyword').map((e) => e.args.word), ['계약, 고장', 'AS']);
    assert.equal(await box.inputValue(), '');

    for (const w of ['계약, 고장', 'AS', '계약']) await sec.getByRole('button', { name: `${w} 지우기` }).click();
    await sec.getByText('아직 키워드가 없습니다.').waitFor();
    assert.deepEqual(m.commands('remove_keyword').map((e) => e.args.word), ['계약, 고장', 'AS', '계약']);
    await m.page.close();
  });

  test('a vCard import reports with and without namesakes, a cancelled picker starts nothing', async () => {
    let pick = null;
    let stats = { names: 3, numbers: 4 };
    const imports = [
      { cards: 12, numbers: 15, added: 9, backfilled: 4, ambiguous: 0 },
      { cards: 12, numbers: 15, added: 0, backfilled: 1, ambiguous: 2 },
    ];
    const m = await openMockedPage(run.q, run.browser.context, { replies: {
      phonebook_stats: () => stats,
      'plugin:dialog|open': () => pick,
      import_vcf: ({ path: p }) => (p.endsWith('.txt') ? { error: 'vCard(.vcf) 형식이 아닙니다' } : imports.shift()),
      backfill_phonebook: { updated: 3, ambiguous: 1, no_match: 5 },
    } });
    await openSettings(m.page);
    const sec = section(m.page, '전화번호부 (스마트폰 연락처)');
    await sec.getByText('3명 · 번호 4개').waitFor();
    const importBtn = sec.getByRole('button', { name: '.vcf 파일 가져오기' });
    const msg = sec.getByRole('status');

    await importBtn.click();
    await m.waitForCommand('plugin:dialog|open');
    await settle(m);
    assert.equal(m.commands('import_vcf').length, 0);
    assert.equal(await msg.count(), 0);
    assert.deepEqual(m.commands('plugin:dialog|open')[0].args.options,
      { multiple: false, title: '전화번호부(.vcf) 선택', filters: [{ name: 'vCard 연락처', extensions: ['vcf'] }] });

    pick = '/home/user/연락처.vcf';
    stats = { names: 12, numbers: 15 };
    await importBtn.click();
    await msg.filter({ hasText: '연락처 12명(번호 15개) 중 9개 새로 등록 · 통화 4건에 번호 채움' }).waitFor();
    assert.doesNotMatch(await msg.textContent(), /동명이인/);
    await sec.getByText('12명 · 번호 15개').waitFor();
    assert.deepEqual(m.commands('import_vcf')[0].args, { path: '/home/user/연락처.vcf' });

    await importBtn.click();
    await msg.filter({ hasText: '중 0개 새로 등록 · 통화 1건에 번호 채움 · 동명이인 2명 보류' }).waitFor();

    pick = '/home/user/notes.txt';
    await importBtn.click();
    await msg.filter({ hasText: '가져오기 실패: vCard(.vcf) 형식이 아닙니다' }).waitFor();

    const statsCalls = m.commands('phonebook_stats').length;
    await sec.getByRole('button', { name: '이름→번호 다시 채우기' }).click();
    await msg.filter({ hasText: '통화 3건에 번호 채움 · 전화번호부에 없는 이름 5명 · 동명이인 1명 보류' }).waitFor();
    await settle(m);
    assert.equal(m.commands('phonebook_stats').length, statsCalls, 'a backfill does not reload the counts');
    await m.page.close();
  });

  test('agents: add trims, blanks send nothing, deactivating moves the agent down, every agent has its line', async () => {
    const agents = [{ id: 1, name: '이서연', is_active: true }];
    const order = () => [...agents].sort((a, b) => (b.is_active - a.is_active) || a.name.localeCompare(b.name));
    const m = await openMockedPage(run.q, run.browser.context, { replies: {
      list_agents: () => order(),
      add_agent: ({ name }) => { agents.push({ id: agents.length + 1, name: name.trim(), is_active: true }); return agents.length; },
      set_agent_active: ({ id, active }) => { agents.find((a) => a.id === id).is_active = active; return null; },
      agent_stats: ({ agentId }) => (agentId === 1 ? { total: 7, done: 4, error: 1, pending: 2 }
        : agentId === 3 ? { error: 'database is locked' } : { total: 0, done: 0, error: 0, pending: 0 }),
    } });
    await openSettings(m.page);
    const sec = section(m.page, '상담원 관리');
    const rows = sec.getByRole('list', { name: '상담원 목록' }).getByRole('listitem');
    await sec.getByText('총 7건 · 완료 4 · 실패 1 · 대기 2').waitFor();
    const box = sec.getByRole('textbox', { name: '새 상담원 이름' });

    await box.fill('   ');
    await box.press('Enter');
    await settle(m);
    assert.equal(m.commands('add_agent').length, 0);
    assert.equal(await box.inputValue(), '   ', 'a blank name stays in the field');

    await box.fill('  김민수 ');
    await sec.getByRole('button', { name: '추가' }).click();
    await rows.nth(0).filter({ hasText: '김민수총 0건 · 완료 0 · 실패 0 · 대기 0' }).waitFor();
    assert.equal(await box.inputValue(), '');
    await box.fill('이서연');
    await box.press('Enter');
    await rows.nth(2).waitFor();
    assert.deepEqual(m.commands('add_agent').map((e) => e.args.name), ['김민수', '이서연']);
    assert.equal(await rows.nth(2).locator('.agent-stats').count(), 0, 'counts that could not be read show no line');

    await sec.getByRole('button', { name: '김민수 비활성화' }).click();
    await sec.getByRole('button', { name: '김민수 활성화' }).waitFor();
    assert.deepEqual(m.commands('set_agent_active').map((e) => e.args), [{ id: 2, active: false }]);
    assert.deepEqual((await rows.allTextContents()).map((t) => t.split('총')[0].replace(/(비)?활성화$/, '')),
      ['이서연', '이서연', '김민수']);
    assert.match(await rows.nth(2).getAttribute('class'), /inactive/);
    await m.page.close();
  });

  for (const [name, command, none] of [
    ['상담원 관리', 'list_agents', '등록된 상담원이 없습니다.'],
    ['지정 키워드 (굵게 표시)', 'list_keywords', '아직 키워드가 없습니다.'],
  ]) {
    for (const [reply, shown, hidden] of [[[], none, '불러오지 못했습니다.'],
      [{ error: 'database is locked' }, '불러오지 못했습니다.', none]]) {
      test(`${name}: ${command} ${JSON.stringify(reply)} shows ${shown}`, async () => {
        const m = await openMockedPage(run.q, run.browser.context, { replies: { [command]: reply } });
        await openSettings(m.page);
        await section(m.page, name).getByText(shown).waitFor();
        assert.equal(await section(m.page, name).getByText(hidden).count(), 0);
        await m.page.close();
      });
    }
  }

  test('an agent list that fails to load again stays shown', async () => {
    const m = await openMockedPage(run.q, run.browser.context, { replies: {
      list_agents: [{ id: 1, name: '김상담', is_active: true }], set_agent_active: null,
    } });
    await openSettings(m.page);
    const sec = section(m.page, '상담원 관리');
    await sec.getByText('김상담').waitFor();
    const before = m.commands('list_agents').length;
    m.reply('list_agents', { error: 'database is locked' });
    await sec.getByRole('button', { name: '김상담 비활성화' }).click();
    await m.waitForCommand('list_agents', { count: before + 1 });
    await m.page.waitForTimeout(100);
    assert.equal(await sec.getByText('김상담').count(), 1);
    assert.equal(await sec.getByText('등록된 상담원이 없습니다.').count(), 0);
    await m.page.close();
  });
});

describe('speaker separation', () => {
  const TOKEN = 'hf_SECRETabcdef123456';

  test('the token hint, trimmed writes, and a failed write that never shows the token', async () => {
    const consoleLines = [];
    const m = await openMockedPage(run.q, run.browser.context, { replies: {
      get_setting: settings({ hf_token: 'abc', diarize_enabled: 'true' }),
      diarize_env_installed: false, diarize_gpu_status: 'none',
      set_setting: ({ key, value }) => (key === 'hf_token' && value !== '' ? { error: `vault: cannot seal ${value}` } : null),
    } });
    m.page.on('console', (msg) => consoleLines.push(msg.text()));
    await openSettings(m.page);
    const sec = section(m.page, '화자분리 (고객/상담원 구분)');
    const field = sec.getByLabel('허깅페이스 토큰');
    assert.equal(await field.getAttribute('type'), 'password');
    assert.match(await field.getAttribute('placeholder'), /허깅페이스 토큰.*\(hf_/);
    await sec.getByText('화자분리를 쓰려면 무료 토큰이 필요해요. 아래 가이드를 따라 발급하세요.').waitFor();
    assert.equal(await sec.getByRole('switch', { name: '화자분리 사용 — 자막에 "화자1 / 화자2" 표시' }).isChecked(), true);

    await field.fill(`  ${TOKEN}  `);
    await sec.getByText('✓ 토큰이 입력되었습니다.').waitFor();
    await field.blur();
    await m.waitForCommand('set_setting');
    assert.deepEqual(writes(m), [`hf_token=${TOKEN}`]);
    const toast = m.page.locator('.toast').filter({ hasText: '저장 실패: ' });
    await toast.waitFor();
    assert.equal(await toast.innerText(), '저장 실패: vault: cannot seal ••••\n다시 시도해주세요.');
    assert.equal(await field.inputValue(), TOKEN);
    const shown = await m.page.locator('body').innerText();
    assert.ok(!shown.includes(TOKEN), 'the token appears nowhere in the page text');
    assert.ok(!consoleLines.some((l) => l.includes(TOKEN)), 'nor in its console');

    await sec.getByRole('switch').uncheck();
    await m.waitForCommand('set_setting', { count: 2 });
    assert.equal(writes(m)[1], 'diarize_enabled=false');
    await m.page.close();
  });

  test('the guide opens the hub pages and closes again', async () => {
    const m = await openMockedPage(run.q, run.browser.context, { replies: {
      diarize_env_installed: false, diarize_gpu_status: 'none', 'plugin:shell|open': null,
    } });
    await openSettings(m.page);
    const sec = section(m.page, '화자분리 (고객/상담원 구분)');
    await sec.getByRole('button', { name: '🔰 처음이신가요? 토큰 발급 가이드 보기' }).click();
    for (const name of ['무료 가입하기', '모델 약관 동의 페이지 열기', '토큰 만들기 페이지 열기']) {
      await sec.getByRole('button', { name }).click();
    }
    await m.waitForCommand('plugin:shell|open', { count: 3 });
    assert.deepEqual(m.commands('plugin:shell|open').map((e) => e.args.path), [
      'https://huggingface.co/join', 'https://huggingface.co/pyannote/speaker-diarization-3.1',
      'https://huggingface.co/settings/tokens']);
    await sec.getByText('맨 위 입력칸').waitFor();
    await sec.getByRole('button', { name: '가이드 접기' }).click();
    assert.equal(await sec.getByRole('button', { name: '무료 가입하기' }).count(), 0);
    await sec.getByText('마지막으로 화자분리 실행 환경을 설치하세요.', { exact: false }).waitFor();
    await m.page.close();
  });

  test('a guide page the desktop cannot open says so with its address', async () => {
    const m = await openMockedPage(run.q, run.browser.context, { replies: {
      diarize_env_installed: false, diarize_gpu_status: 'none',
      'plugin:shell|open': { error: 'xdg-open을 실행할 수 없습니다: No such file or directory' },
    } });
    await openSettings(m.page);
    const sec = section(m.page, '화자분리 (고객/상담원 구분)');
    await sec.getByRole('button', { name: '🔰 처음이신가요? 토큰 발급 가이드 보기' }).click();
    await sec.getByRole('button', { name: '토큰 만들기 페이지 열기' }).click();
    await m.page.locator('.toasts').getByText(
      'https://huggingface.co/settings/tokens 열기 실패: xdg-open을 실행할 수 없습니다: No such file or directory',
      { exact: true }).waitFor();
    await m.page.close();
  });

  // What the install box shows after an install, by what the status refresh answers.
  const outcomes = [
    { gpu: 'gpu', installed: true, line: '설치 완료 · GPU 가속됨 — 화자분리가 그래픽카드로 처리됩니다.', button: null },
    { gpu: 'cpu', installed: true, line: '설치 완료 (현재 CPU) — 아래 버튼으로 GPU 가속을 켜세요.', button: 'GPU 가속 켜기 (재설치)' },
    { gpu: 'none', installed: false, line: null, button: '화자분리 환경 설치', error: 'torch 설치 실패: No matching distribution' },
  ];
  for (const o of outcomes) {
    test(`an install with progress ends with the status ${o.gpu}`, async () => {
      let installed = false;
      let gpu = 'none';
      const job = later();
      const m = await openMockedPage(run.q, run.browser.context, { replies: {
        diarize_env_installed: () => installed,
        diarize_gpu_status: () => gpu,
        install_diarize_env: job.reply,
      } });
      await openSettings(m.page);
      const sec = section(m.page, '화자분리 (고객/상담원 구분)');
      await sec.getByRole('button', { name: '화자분리 환경 설치' }).click();
      await m.waitForCommand('install_diarize_env');
      const busy = sec.getByRole('button', { name: '설치 중…' });
      assert.equal(await busy.isDisabled(), true);
      for (const [stage, message] of [['python', 'Python 내려받는 중…'], ['torch', 'PyTorch(CPU) 설치 중… (수백MB, 몇 분 걸릴 수 있음)'],
        ['pyannote', 'pyannote.audio 설치 중…']]) {
        m.emit('diarize-setup-progress', { stage, message });
        await sec.getByRole('status').filter({ hasText: message }).waitFor();
      }
      installed = o.installed;
      gpu = o.gpu;
      job.resolve(o.error ? { error: o.error } : null);
      if (o.line) await sec.getByText(o.line).waitFor();
      if (o.button) await sec.getByRole('button', { name: o.button }).waitFor();
      else assert.equal(await sec.getByRole('button', { name: /설치/ }).count(), 0);
      if (o.error) await sec.getByRole('alert').filter({ hasText: `설치 실패: ${o.error}` }).waitFor();
      assert.equal(await busy.count(), 0);
      assert.equal(await sec.getByRole('status').count(), 0, 'the last progress is cleared');
      const refresh = m.commands('diarize_gpu_status').map((e) => e.args.force);
      assert.deepEqual(refresh, [false, true]);
      await m.page.close();
    });
  }
});
