const BADGES: Record<string, [string, string]> = {
  done: ['완료', 'pill-green'],
  pending: ['대기', 'pill-gray'],
  error: ['실패', 'pill-red'],
};

export function StatusBadge({ status }: { status: string }) {
  const [label, color] = BADGES[status] ?? [status, 'pill-gray'];
  return <span className={`pill ${color}`}>{label}</span>;
}
