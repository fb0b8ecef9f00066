// One border colour per caller, so windows of different callers can be told
// apart; the same key gives the same colour in every window.
export const CONSULT_PALETTE = ['#0e8a7e', '#e0612f', '#6d5acb', '#c0392b', '#2874a6', '#a06a1c'] as const;

export function consult_key(phone: string, name: string): string {
  return phone !== '' ? phone : name !== '' ? name : 'x';
}

export function consult_colour(phone: string, name: string): string {
  let h = 0;
  // One step per character; one outside the basic plane counts by its first
  // UTF-16 unit.
  for (const ch of consult_key(phone, name)) h = (h * 31 + ch.charCodeAt(0)) % 4294967296;
  return CONSULT_PALETTE[h % CONSULT_PALETTE.length];
}
