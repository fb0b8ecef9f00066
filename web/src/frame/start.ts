// Which view the page is: the main window, or a consultation window whose
// query may arrive percent-encoded inside the path.

export type PageMode = { kind: 'main' } | { kind: 'consult'; phone: string; name: string };

function consult_from(query: URLSearchParams): PageMode | null {
  if (query.get('consult') !== '1') return null;
  return { kind: 'consult', phone: query.get('phone') ?? '', name: query.get('name') ?? '' };
}

export function page_mode(href: string, search: string): PageMode {
  const direct = consult_from(new URLSearchParams(search));
  if (direct) return direct;
  let decoded: string;
  try {
    decoded = decodeURIComponent(href);
  } catch {
    return { kind: 'main' };
  }
  const q = decoded.indexOf('?');
  if (q < 0) return { kind: 'main' };
  return consult_from(new URLSearchParams(decoded.slice(q + 1))) ?? { kind: 'main' };
}
