import { DAY_PARTS, WEEKDAYS, type Filters } from './rules';

// Each filter: its select's name, the "all" option, then [value, label].
const SELECTS: readonly { key: keyof Filters; name: string; options: readonly [string, string][] }[] = [
  {
    key: 'status',
    name: '상태',
    options: [
      ['done', '완료'],
      ['pending', '대기'],
      ['error', '실패'],
    ],
  },
  {
    key: 'direction',
    name: '방향',
    options: [
      ['inbound', '수신'],
      ['outbound', '발신'],
    ],
  },
  { key: 'weekday', name: '요일', options: WEEKDAYS.map((d) => [d, `${d}요일`]) },
  { key: 'dayPart', name: '시간대', options: DAY_PARTS.map((p) => [p, p]) },
];

export function FilterRow({ filters, onChange }: { filters: Filters; onChange: (f: Filters) => void }) {
  return (
    <>
      {SELECTS.map(({ key, name, options }) => (
        <select
          key={key}
          aria-label={name}
          value={filters[key]}
          onChange={(e) => onChange({ ...filters, [key]: e.target.value })}
        >
          <option value="">{name}: 전체</option>
          {options.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      ))}
    </>
  );
}
