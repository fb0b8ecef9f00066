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

const KEEP_MS = 3000;
const held = new Map<string, Promise<unknown>>();

// The read asked ahead under `key`, or a fresh one.
export function taken<T>(key: string, ask: () => Promise<T>): Promise<T> {
  const ahead = held.get(key);
  if (ahead === undefined) return ask();
  held.delete(key);
  return ahead as Promise<T>;
}

export const read_key = {
  customer: (phone: string) => `customer:${phone}`,
  metrics: (id: number) => `metrics:${id}`,
  tone: (id: number) => `tone:${id}`,
  facts: (id: number) => `facts:${id}`,
  score: (id: number) => `score:${id}`,
  human: (id: number) => `human:${id}`,
  edited: (id: number) => `edited:${id}`,
};

// Asks what the detail of `call` will read; settles when every answer is in.
export function prefetch_detail(call: Call): Promise<void> {
  const asked: Promise<unknown>[] = [];
  const ask = (key: string, read: () => Promise<unknown>) => {
    const p = read();
    p.catch(() => {}); // the panel that takes it shows the failure
    held.set(key, p);
    asked.push(p);
    setTimeout(() => {
      if (held.get(key) === p) held.delete(key);
    }, KEEP_MS);
  };
  const phone = call.phone;
  if (phone) ask(read_key.customer(phone), () => get_customer_by_phone(phone));
  if (call.status === 'done') {
    const id = call.id;
    ask(read_key.metrics(id), () => call_metrics(id));
    ask(read_key.tone(id), () => call_tone(id));
    ask(read_key.facts(id), () => call_facts(id));
    ask(read_key.score(id), () => call_score(id));
    ask(read_key.human(id), () => call_human_score(id));
    ask(read_key.edited(id), () => transcript_edited_at(id));
  }
  return Promise.allSettled(asked).then(() => {});
}
