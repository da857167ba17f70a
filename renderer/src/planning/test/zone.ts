import { afterEach, beforeAll, expect, vi } from 'vitest';

/**
 * For *.tz.test.ts files: fails unless the zone named by TZ is the one in force (so a run that
 * silently fell back to UTC cannot pass), and puts every test on fake time.
 */
export function inTestZone(): string {
  const zone = process.env.TZ ?? '';
  beforeAll(() => {
    expect(zone).not.toBe('');
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toEqual(zone === 'UTC' ? expect.stringMatching(/^(UTC|Etc\/UTC)$/) : zone);
    const january = new Date(2025, 0, 15, 12).getTimezoneOffset();
    expect(january).toBe({ UTC: 0, 'Asia/Tokyo': -540, 'America/Los_Angeles': 480 }[zone]);
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  return zone;
}

/** Fake time at a local wall-clock moment of the zone in force. */
export function atLocal(year: number, month: number, day: number, hour = 12, minute = 0): Date {
  const at = new Date(year, month - 1, day, hour, minute);
  vi.useFakeTimers({ now: at });
  return at;
}
