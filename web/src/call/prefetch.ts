// A call's detail reads, asked as the user picks the call and before its
// detail is drawn. Drawn first, the detail held the page's thread for tens
// of milliseconds right after its reads went out, and their answers, back
// within a millisecond, waited for it. Each panel takes its read once; a
// read nobody takes is let go after a short while.
import {
  call_facts,
  call_human_score,
  call_metrics,
  call_score,
  call_tone,
  transcript_edited_at,
  type Call,
} from '../services/calls';
import { get_customer_by_phone } from '../services/customers';
import { ask_ahead, take_ahead } from '../services/ahead';

// The detail's reads: the customer by the call's number, the rest by its id.
const READS = {
  customer: (phone: string) => get_customer_by_phone(phone),
  metrics: (id: number) => call_metrics(id),
  tone: (id: number) => call_tone(id),
  facts: (id: number) => call_facts(id),
  score: (id: number) => call_score(id),
  human: (id: number) => call_human_score(id),
  edited: (id: number) => transcript_edited_at(id),
};
type Reads = typeof READS;
type Kind = keyof Reads;
type Answer<K extends Kind> = Awaited<ReturnType<Reads[K]>>;

const KEEP_MS = 3000;

const key_of = (kind: Kind, of: string | number) => `detail:${kind}:${of}`;
const ask = (kind: Kind, of: string | number) => () => (READS[kind] as (of: string | number) => Promise<unknown>)(of);

// The read of `kind` for `of`: the one asked ahead, taken once, or a fresh one.
export function detail_read<K extends Kind>(kind: K, of: Parameters<Reads[K]>[0]): Promise<Answer<K>> {
  return take_ahead(key_of(kind, of), ask(kind, of)) as Promise<Answer<K>>;
}

// Asks what the detail of `call` will read (the panels CallDetail draws for
// it); settles when every answer is in.
export function prefetch_detail(call: Call): Promise<void> {
  const asked: [Kind, string | number][] = [];
  if (call.phone) asked.push(['customer', call.phone]);
  if (call.status === 'done')
    for (const k of ['metrics', 'tone', 'facts', 'score', 'human', 'edited'] as const) asked.push([k, call.id]);
  return Promise.allSettled(asked.map(([kind, of]) => ask_ahead(key_of(kind, of), ask(kind, of), KEEP_MS))).then(
    () => {},
  );
}
