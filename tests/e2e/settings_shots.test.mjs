// Screenshots of the settings sections for watch words, the phone book,
// agents, speaker separation, Opus copies and data management.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { openMockedPage, SIZES } from './page_harness.mjs';
import { openSettings, section, settings, startForFile } from './settings_page.mjs';

const SHOTS = path.join(import.meta.dirname, 'screenshots');
const run = startForFile();
before(() => { mkdirSync(SHOTS, { recursive: true }); });

describe('screenshots', () => {
  for (const [name, viewport] of Object.entries(SIZES)) {
    test(`the sections at ${name} size`, async () => {
      const m = await openMockedPage(run.q, run.browser.context, { viewport, replies: {
        list_keywords: ['AS접수', '계약', '고장', '입금', '카드 결제 오류'],
        phonebook_stats: { names: 128, numbers: 141 },
        list_agents: [{ id: 1, name: '김민수', is_active: true }, { id: 2, name: '이서연', is_active: false }],
        agent_stats: { total: 42, done: 38, error: 1, pending: 3 },
        get_setting: settings({ hf_token: 'hf_abcdefghijkl', diarize_enabled: 'true', opus_delete_original: '1' }),
        diarize_env_installed: true, diarize_gpu_status: 'cpu',
        is_opus_running: true,
        data_stats: { total: 1234, done: 1180, error: 12, pending: 30, empty: 12 },
      } });
      await openSettings(m.page);
      m.emit('opus-progress', { index: 3, total: 10, file_name: '2026-05-04 14-30-05 김민수 01012345678.m4a', stage: 'converting', message: '압축 중…' });
      await section(m.page, '화자분리 (고객/상담원 구분)').getByRole('button', { name: /가이드 보기/ }).click();
      await section(m.page, '음성 압축 (Opus — 스트리밍·저장 절약)').getByText('3/10 ·', { exact: false }).waitFor();
      await section(m.page, '데이터 관리').getByText('1234').waitFor();
      for (const id of ['diarize', 'keywords', 'phonebook', 'agents', 'opus', 'data']) {
        await m.page.locator(`[data-section="${id}"]`).screenshot({ path: path.join(SHOTS, `settings-${id}-${name}.png`) });
      }
      await m.page.close();
    });
  }
});
