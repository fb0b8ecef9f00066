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
});
