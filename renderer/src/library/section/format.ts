/** A count in at most four characters and a unit: 999, 1.2k, 12k, 3.4M. */
export function formatCompactCount(n: number): string {
  if (n < 1_000) return String(n);
  if (n < 1_000_000) {
    const k = n / 1_000;
    const text = n < 10_000 ? k.toFixed(1) : String(Math.round(k));
    // 999,950 rounds to a thousand thousands: that is a million.
    if (Number(text) < 1_000) return `${text}k`;
  }
  return `${(n / 1_000_000).toFixed(1)}M`;
}

/** An engine timestamp; one without "T" ("2024-03-01 10:00:00") is UTC. */
export function parseEngineDate(text: string): Date {
  return new Date(text.includes('T') ? text : `${text.replace(' ', 'T')}Z`);
}

/** The "Added" cell: a short local date, and the full local date and time as its tooltip. */
export function addedDate(text: string | undefined, locale?: string): { short: string; full: string } | null {
  if (!text) return null;
  const date = parseEngineDate(text);
  if (Number.isNaN(date.getTime())) return null;
  return {
    short: date.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' }),
    full: date.toLocaleString(locale),
  };
}
