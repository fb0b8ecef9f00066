// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { pick_in_page, type Listing } from './picker';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('pick_in_page', () => {
  it('shows the folder typed last even when the start folder answers after it', async () => {
    const answers = new Map<string, (l: Listing) => void>();
    const list = (path: string) =>
      new Promise<Listing>((resolve) => {
        answers.set(path, resolve);
      });
    const picked = pick_in_page({ directory: true }, list);
    const input = document.querySelector<HTMLInputElement>('.qp-path')!;
    input.value = '/home/user/녹음';
    document.querySelector<HTMLFormElement>('.qp-pathbar')!.requestSubmit();
    answers.get('/home/user/녹음')!({ path: '/home/user/녹음', parent: '/home/user', dirs: ['2024'], files: [] });
    await tick();
    answers.get('')!({ path: '/home/user', parent: '/home', dirs: ['녹음', '문서'], files: [] });
    await tick();
    expect(input.value).toBe('/home/user/녹음');
    expect([...document.querySelectorAll('.qp-item')].map((e) => e.textContent)).toEqual(['2024']);
    document.querySelector<HTMLButtonElement>('.qp-choose')!.click();
    expect(await picked).toBe('/home/user/녹음');
  });

  // A folder typed and gone to, then chosen at once: the choice must be that
  // folder, not the one still shown while it loads.
  it('cannot choose while a folder is loading; a failed one leaves the shown folder choosable', async () => {
    const answers = new Map<string, [(l: Listing) => void, (e: Error) => void]>();
    const list = (path: string) =>
      new Promise<Listing>((resolve, reject) => {
        answers.set(path, [resolve, reject]);
      });
    const picked = pick_in_page({ directory: true }, list);
    const input = document.querySelector<HTMLInputElement>('.qp-path')!;
    const choose = document.querySelector<HTMLButtonElement>('.qp-choose')!;
    const bar = document.querySelector<HTMLFormElement>('.qp-pathbar')!;
    expect(choose.disabled).toBe(true);
    answers.get('')![0]({ path: '/home/user', parent: '/home', dirs: ['녹음'], files: [] });
    await tick();
    expect(choose.disabled).toBe(false);

    input.value = '/mnt/없는곳';
    bar.requestSubmit();
    expect(choose.disabled).toBe(true);
    answers.get('/mnt/없는곳')![1](new Error('폴더가 없습니다'));
    await tick();
    expect(input.value).toBe('/home/user');
    expect(choose.disabled).toBe(false);

    input.value = '/home/user/녹음';
    bar.requestSubmit();
    choose.click();
    answers.get('/home/user/녹음')![0]({ path: '/home/user/녹음', parent: '/home/user', dirs: [], files: [] });
    await tick();
    expect(document.querySelector('.qp-dialog')).not.toBeNull();
    choose.click();
    expect(await picked).toBe('/home/user/녹음');
  });

  it('with no folder opened yet there is nothing to choose', async () => {
    const picked = pick_in_page({ directory: true }, () => Promise.reject(new Error('권한이 없습니다')));
    await tick();
    expect(document.querySelector('.qp-status')!.textContent).toBe('폴더를 열 수 없습니다: 권한이 없습니다');
    expect(document.querySelector<HTMLButtonElement>('.qp-choose')!.disabled).toBe(true);
    document.querySelector<HTMLButtonElement>('.qp-cancel')!.click();
    expect(await picked).toBeNull();
  });

  it('says how many entries it could not show by name', async () => {
    for (const [listing, shown] of [
      [
        { dirs: ['2024'], files: ['a.m4a'], unreadable: 2 },
        '이름을 읽을 수 없는 항목 2개는 보이지 않습니다 — 이름을 바꾸면 보입니다',
      ],
      [
        { dirs: [], files: [], unreadable: 1 },
        '보여 줄 파일이나 폴더가 없습니다 · 이름을 읽을 수 없는 항목 1개는 보이지 않습니다 — 이름을 바꾸면 보입니다',
      ],
      [{ dirs: [], files: ['a.m4a'] }, ''],
    ] as const) {
      const picked = pick_in_page({}, () =>
        Promise.resolve({
          path: '/home/user',
          parent: '/home',
          ...listing,
          dirs: [...listing.dirs],
          files: [...listing.files],
        }),
      );
      await tick();
      expect(document.querySelector('.qp-status')!.textContent).toBe(shown);
      document.querySelector<HTMLButtonElement>('.qp-cancel')!.click();
      expect(await picked).toBeNull();
    }
  });
});
