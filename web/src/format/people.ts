// Small rules shared by the customer, follow-up, callback and scoring screens.

// The first text that is neither missing nor empty.
export function first_text(...texts: (string | null | undefined)[]): string | null {
  for (const t of texts) if (t) return t;
  return null;
}

// A record's caller as these lists name it: name, else number, else the fallback.
export function who(r: { contact_name: string | null; phone: string | null }, fallback: string): string {
  return first_text(r.contact_name, r.phone) ?? fallback;
}
