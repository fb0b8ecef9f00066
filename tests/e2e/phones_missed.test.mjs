// The missed-calls screen in a real browser with scripted replies on a fake clock.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  deferred, deviceRow, freeze, handedToBrowse, openMissed, openPhones, row, rows, tabWalk, withSession,
} from './phones_helpers.mjs';

const session = withSession();

describe('missed-calls screen', () => {
  test('lists open calls newest first; the switch shows handled ones dimmed; a caller opens browse', async () => {
    const { m, screen } = await openMissed(session);
    await screen.getByText('2건').waitFor();
    assert.deepEqual(m.commands('missed_calls').map((e) => e.args), [{ onlyOpen: true, limit: 200 }]);
    assert.deepEqual(await rows(screen), [
      { parts: ['03-05 14:07', '김민수', '010-1234-5678', '연락함', '지우기'], done: false },
      { parts: ['어제 오후 3시', '021-234-5678', '021-234-5678', '연락함', '지우기'], done: false },
    ]);
    await screen.getByRole('checkbox', { name: '처리한 것도 보기' }).check();
    await screen.getByText('3건').waitFor();
    assert.deepEqual(m.commands('missed_calls').at(-1).args, { onlyOpen: false, limit: 200 });
    assert.deepEqual((await rows(screen))[2], { parts: ['03-04 09:00', '1588-1234', '1588-1234', '되돌리기', '지우기'], done: true });
    assert.equal(await row(screen, '1588-1234').evaluate((el) => getComputedStyle(el).opacity), '0.6');
    await row(screen, '김민수').getByRole('button', { name: /김민수/ }).click();
    await m.page.waitForFunction(() => document.querySelector('nav [aria-current="page"]')?.textContent === '통화 조회');
    await handedToBrowse(m.page, '01012345678');
    await m.page.close();
  });

  test('marking with show-handled off removes the row at once and puts it back in place on failure', async () => {
    const mark = deferred();
    const { m, screen } = await openMissed(session, { set_missed_handled: mark.reply });
    await screen.getByText('2건').waitFor();
    await row(screen, '김민수').getByRole('button', { name: '연락함' }).click();
    await screen.getByText('1건').waitFor();
    assert.equal(await row(screen, '김민수').count(), 0);
    assert.deepEqual(m.commands('set_missed_handled').map((e) => e.args), [{ id: 3, done: true }]);
    mark.settle({ error: 'database is locked' });
    await screen.getByRole('alert').filter({ hasText: '표시를 저장하지 못했습니다. 다시 눌러 주세요.' }).waitFor();
    assert.deepEqual((await rows(screen)).map((r) => r.parts[1]), ['김민수', '021-234-5678']);
    assert.equal(await screen.getByText('database is locked').count(), 0);
    // The note stays through a later successful mark and goes with the next load.
    m.reply('set_missed_handled', null);
    await row(screen, '021-234-5678').getByRole('button', { name: '연락함' }).click();
    await screen.getByText('1건').waitFor();
    assert.equal(await screen.getByRole('alert').count(), 1);
    await screen.getByRole('button', { name: '새로고침' }).click();
    await screen.getByRole('alert').waitFor({ state: 'detached' });
    await m.page.close();
  });

  test('with show-handled on a mark dims the row at once, keeps its time, and undo sends done false', async () => {
    const { m, screen } = await openMissed(session);
    await screen.getByRole('checkbox', { name: '처리한 것도 보기' }).check();
    await screen.getByText('3건').waitFor();
    await row(screen, '김민수').getByRole('button', { name: '연락함' }).click();
    assert.deepEqual((await rows(screen))[0], { parts: ['03-05 14:07', '김민수', '010-1234-5678', '되돌리기', '지우기'], done: true });
    await row(screen, '1588-1234').getByRole('button', { name: '되돌리기' }).click();
    assert.equal((await rows(screen))[2].done, false);
    assert.deepEqual(m.commands('set_missed_handled').map((e) => e.args), [{ id: 3, done: true }, { id: 1, done: false }]);
    await screen.getByText('3건').waitFor();
    await m.page.close();
  });

  test('delete: two presses within 4 s delete, a later press only re-arms, the arm moves between rows', async () => {
    const { m, screen } = await openMissed(session);
    await screen.getByText('2건').waitFor();
    await freeze(m);
    const del = (text) => row(screen, text).locator('button').last();
    await del('김민수').click();
    assert.equal(await del('김민수').textContent(), '정말 지울까요?');
    assert.match(await del('김민수').getAttribute('class'), /\barmed\b/);
    await m.page.clock.runFor(4000);
    assert.equal(await del('김민수').textContent(), '지우기');
    await del('김민수').click();
    assert.equal(await del('김민수').textContent(), '정말 지울까요?');
    await del('021-234-5678').click();
    assert.deepEqual((await rows(screen)).map((r) => r.parts[4]), ['지우기', '정말 지울까요?']);
    assert.equal(m.commands('delete_missed').length, 0);
    await m.page.clock.runFor(3999);
    await del('021-234-5678').click();
    await screen.getByText('1건').waitFor();
    assert.deepEqual(m.commands('delete_missed').map((e) => e.args), [{ id: 2 }]);
    m.reply('delete_missed', { error: 'disk I/O error' });
    await del('김민수').click();
    await del('김민수').click();
    await screen.getByRole('alert').filter({ hasText: '지우지 못했습니다. 다시 눌러 주세요.' }).waitFor();
    assert.deepEqual((await rows(screen)).map((r) => r.parts.slice(1, 2).concat(r.parts[4])), [['김민수', '지우기']]);
    assert.equal(await del('김민수').isEnabled(), true);
    await m.page.close();
  });

  test('loading, an empty list and a failed load', async () => {
    const slow = deferred();
    const { m, screen } = await openMissed(session, { missed_calls: slow.reply });
    await screen.getByText('불러오는 중…').waitFor();
    slow.settle([]);
    await screen.getByText('놓친 전화가 없습니다. 설정에서 「놓친 전화 받기」를 켜야 들어옵니다.').waitFor();
    m.reply('missed_calls', { error: 'no such table: missed_calls' });
    await screen.getByRole('button', { name: '새로고침' }).click();
    await screen.getByRole('alert').filter({ hasText: '불러오지 못했습니다' }).waitFor();
    assert.equal(await screen.getByText('no such table').count(), 0);
    await screen.getByText('0건').waitFor();
    // Not loaded is not "none": that line would send the user to a receiver that may be on.
    assert.equal(await screen.getByText('놓친 전화가 없습니다', { exact: false }).count(), 0);
    await m.page.close();
  });

  test('every control of both screens is reached by Tab and shows a focus ring', async () => {
    const { m, screen } = await openMissed(session);
    await screen.getByText('2건').waitFor();
    const walk = await tabWalk(m.page, screen.getByRole('heading', { name: '놓친 전화' }), 8);
    assert.deepEqual(walk.map((w) => w.name), ['처리한 것도 보기', '새로고침', '03-05 14:07김민수010-1234-5678', '연락함', '지우기',
      '어제 오후 3시021-234-5678021-234-5678', '연락함', '지우기']);
    assert.deepEqual(walk.filter((w) => !w.ring), []);
    await m.page.close();

    const p = await openPhones(session);
    await deviceRow(p.screen, '상담 1').waitFor();
    const names = await tabWalk(p.m.page, p.screen.getByRole('heading', { name: '직원 폰' }), 4);
    assert.deepEqual(names.map((w) => w.name), ['폰 연결하기', '010-5555-0000', '010-5555-0001', '010-5555-0002']);
    assert.deepEqual(names.filter((w) => !w.ring), []);
    await p.m.page.close();
  });
});
