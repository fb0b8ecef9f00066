// How a follow-up row names its date.

// Month and day cut from the stored date.
export function followup_date(calledAt: string | null): string {
  return calledAt ? calledAt.slice(5, 10) : '날짜 없음';
}
