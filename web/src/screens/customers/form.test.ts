import { describe, expect, it } from 'vitest';
import { empty_customer } from '../../format';
import type { Customer } from '../../services/customers';
import { gender_choice, save_customer_form, to_record, type SaveDeps } from './form';

const stored = (over: Partial<Customer> = {}): Customer => ({
  ...empty_customer(),
  id: 7,
  customer_no: 'C000007',
  name: '김민수',
  notes: '첫 메모',
  ...over,
});

// A fake store: notes kept as the merge command would keep them.
function store(initial: string, { mergeFails = false, saveFails = false } = {}) {
  const calls: { cmd: string; args: unknown[] }[] = [];
  let notes = initial;
  const deps: SaveDeps = {
    async merge(id, sent, base) {
      calls.push({ cmd: 'merge', args: [id, sent, base] });
      if (mergeFails) throw '잠김';
      if (notes === base) notes = sent;
      else {
        const seen = new Set(
          base
            .split('\n')
            .map((l) => l.trim())
            .filter(Boolean),
        );
        const out = sent.split('\n');
        for (const l of notes.split('\n'))
          if (l.trim() && !seen.has(l.trim()) && !out.some((o) => o.trim() === l.trim())) out.push(l);
        notes = out.join('\n');
      }
      return notes;
    },
    async save(data) {
      calls.push({ cmd: 'save', args: [data] });
      if (saveFails) throw '디스크가 가득 찼습니다';
      notes = data.notes ?? '';
      return data.id ?? 99;
    },
  };
  return {
    deps,
    calls,
    notes: () => notes,
    append: (line: string) => {
      notes += '\n' + line;
    },
  };
}

describe('what the form stores', () => {
  it('stores blank text fields as null, keeps typed text untrimmed and the name as typed', () => {
    const rec = to_record(
      stored({
        name: ' 김민수 ',
        phone: '   ',
        mobile: ' 010-1234-5678',
        email: '',
        gender: 'male',
        birth_date: '',
        notes: ' \n ',
        extra_phones: '02-1, 031-2 ',
        vip_level: 'gold',
      }),
    );
    expect(rec).toMatchObject({
      name: ' 김민수 ',
      phone: null,
      mobile: ' 010-1234-5678',
      email: null,
      gender: 'male',
      birth_date: null,
      notes: null,
      extra_phones: '02-1, 031-2 ',
      vip_level: 'gold',
      customer_no: 'C000007',
      type: 'individual',
    });
  });

  it.each([
    ['M', 'M'],
    ['F', 'F'],
    ['male', ''],
    ['female', ''],
    [null, ''],
  ] as const)('the gender %o shows as %o', (g, want) => {
    expect(gender_choice(g)).toBe(want);
  });
});

describe('saving a customer', () => {
  it('refuses a name of blanks and sends nothing', async () => {
    const s = store('');
    expect(await save_customer_form(stored({ name: '  ' }), '', s.deps)).toEqual({ kind: 'refused' });
    expect(s.calls).toEqual([]);
  });

  it('saves a new customer without a merge', async () => {
    const s = store('');
    const out = await save_customer_form({ ...empty_customer(), name: '새 손님', notes: '' }, '', s.deps);
    expect(out).toMatchObject({ kind: 'saved', hint: false });
    expect(s.calls.map((c) => c.cmd)).toEqual(['save']);
    expect((s.calls[0].args[0] as Customer).notes).toBeNull();
  });

  it('an untouched notes base saves the user text and closes (no hint)', async () => {
    const s = store('첫 메모');
    const out = await save_customer_form(stored({ notes: '첫 메모\n내 줄' }), '첫 메모', s.deps);
    expect(out).toEqual({
      kind: 'saved',
      form: stored({ notes: '첫 메모\n내 줄' }),
      base: '첫 메모\n내 줄',
      hint: false,
    });
    expect(s.notes()).toBe('첫 메모\n내 줄');
  });

  it('keeps a line a staff phone added meanwhile, shows it with the hint; the second save closes', async () => {
    const s = store('첫 메모');
    s.append('폰: 내일 다시 전화');
    const first = await save_customer_form(stored({ notes: '첫 메모\n내 줄' }), '첫 메모', s.deps);
    expect(first).toMatchObject({ kind: 'saved', hint: true, base: '첫 메모\n내 줄\n폰: 내일 다시 전화' });
    if (first.kind !== 'saved') throw new Error();
    expect(first.form.notes).toBe('첫 메모\n내 줄\n폰: 내일 다시 전화');
    // The record save carries the merged notes, so it does not undo the merge.
    expect((s.calls[1].args[0] as Customer).notes).toBe('첫 메모\n내 줄\n폰: 내일 다시 전화');
    expect(s.notes()).toBe('첫 메모\n내 줄\n폰: 내일 다시 전화');
    const second = await save_customer_form(first.form, first.base, s.deps);
    expect(second).toMatchObject({ kind: 'saved', hint: false });
  });

  it('sends null notes as "" to the merge with the base', async () => {
    const s = store('');
    await save_customer_form(stored({ notes: null }), '', s.deps);
    expect(s.calls[0]).toEqual({ cmd: 'merge', args: [7, '', ''] });
  });

  it('a merge that fails saves nothing: the form notes alone would drop what a staff phone filed', async () => {
    const s = store('첫 메모', { mergeFails: true });
    s.append('폰 줄');
    const out = await save_customer_form(stored({ notes: '바뀐 메모' }), '첫 메모', s.deps);
    expect(out).toMatchObject({ kind: 'failed', hint: false, base: '첫 메모' });
    if (out.kind !== 'failed') throw new Error();
    expect(out.form.notes).toBe('바뀐 메모');
    expect(s.calls.map((c) => c.cmd)).toEqual(['merge']);
    expect(s.notes()).toBe('첫 메모\n폰 줄');
  });

  it('reports a failed record save with the form as it stands', async () => {
    const s = store('첫 메모', { saveFails: true });
    s.append('폰 줄');
    const out = await save_customer_form(stored({ notes: '첫 메모' }), '첫 메모', s.deps);
    expect(out).toMatchObject({ kind: 'failed', error: '디스크가 가득 찼습니다', hint: true });
    if (out.kind !== 'failed') throw new Error();
    expect(out.form.notes).toBe('첫 메모\n폰 줄');
  });
});
