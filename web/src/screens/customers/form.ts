// The customer form's rules without the screen: what a field stores, and the
// save that first merges the notes a staff phone may have added meanwhile.
import type { Customer } from '../../services/customers';

// Fields that store null when left empty or blank; `name` keeps what is typed.
export const NULLABLE_FIELDS = [
  'phone',
  'mobile',
  'email',
  'birth_date',
  'gender',
  'business_no',
  'postal_code',
  'address1',
  'address2',
  'notes',
  'extra_phones',
] as const satisfies readonly (keyof Customer)[];

export type NullableField = (typeof NULLABLE_FIELDS)[number];

// The record as it is sent: blanks become null, everything else as typed.
export function to_record(form: Customer): Customer {
  const out: Customer = { ...form };
  for (const k of NULLABLE_FIELDS) {
    const v = form[k];
    out[k] = typeof v === 'string' && v.trim() !== '' ? v : null;
  }
  return out;
}

// The gender select shows only the codes this form writes.
export function gender_choice(gender: string | null): '' | 'M' | 'F' {
  return gender === 'M' || gender === 'F' ? gender : '';
}

export interface SaveDeps {
  merge: (id: number, notes: string, base: string) => Promise<string>;
  save: (data: Customer) => Promise<number>;
}

export type SaveOutcome =
  | { kind: 'refused' }
  // `form` and `base` are what the form holds afterwards; `hint` says the
  // stored notes held lines the user had not typed, so the form stays open.
  | { kind: 'saved'; form: Customer; base: string; hint: boolean }
  | { kind: 'failed'; error: unknown; form: Customer; base: string; hint: boolean };

export async function save_customer_form(form: Customer, base: string, deps: SaveDeps): Promise<SaveOutcome> {
  if (form.name.trim() === '') return { kind: 'refused' };
  let record = to_record(form);
  let shown = form;
  let hint = false;
  if (record.id !== null) {
    const sent = record.notes ?? '';
    try {
      const merged = await deps.merge(record.id, sent, base);
      base = merged;
      if (merged !== sent) {
        hint = true;
        record = { ...record, notes: merged === '' ? null : merged };
        shown = { ...shown, notes: merged };
      }
    } catch (error) {
      // Saving the record with the form's notes unmerged would drop the lines
      // a staff phone filed since the form opened: nothing is saved.
      return { kind: 'failed', error, form: shown, base, hint };
    }
  }
  try {
    await deps.save(record);
    return { kind: 'saved', form: shown, base, hint };
  } catch (error) {
    return { kind: 'failed', error, form: shown, base, hint };
  }
}
