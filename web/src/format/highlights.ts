// Watch words in a text, as runs the screens render as elements (hits bold).

export interface Run {
  text: string;
  hit: boolean;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export function split_highlights(text: string, keywords: readonly string[]): Run[] {
  if (!text) return [];
  const words = [...new Set(keywords.filter((k) => k.trim() !== '').map((k) => k.toLowerCase()))];
  if (words.length === 0) return [{ text, hit: false }];
  // Longest first, so a longer word wins over a shorter one at the same place.
  words.sort((a, b) => b.length - a.length);
  const pattern = new RegExp(words.map(escape).join('|'), 'giu');
  const runs: Run[] = [];
  const push = (t: string, hit: boolean) => {
    if (!t) return;
    const last = runs[runs.length - 1];
    if (last && last.hit === hit) last.text += t;
    else runs.push({ text: t, hit });
  };
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    push(text.slice(at, m.index), false);
    push(m[0], true);
    at = m.index! + m[0].length;
  }
  push(text.slice(at), false);
  return runs;
}
