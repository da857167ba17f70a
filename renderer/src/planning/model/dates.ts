// Calendar dates as the Plan, Venues and Reviews count them. A deadline is a calendar day
// (YYYY-MM-DD), not an instant: days are counted between the local today and that day, so a
// deadline reads the same in every time zone. One validator for every date text: JavaScript
// engines disagree on texts such as "2025-02-30", so nothing here hands one to `Date.parse`.

const DATE_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;
const DAY_MS = 86_400_000;

export interface CalendarDate {
  year: number;
  /** 1–12. */
  month: number;
  day: number;
}

const daysInMonth = (year: number, month: number) => new Date(Date.UTC(year, month, 0)).getUTCDate();

/** The calendar day a YYYY-MM-DD text names, or null when it names none ("2025-02-30", "2025-2-3"). */
export function parseDateKey(text: unknown): CalendarDate | null {
  if (typeof text !== 'string') return null;
  const match = DATE_KEY.exec(text);
  if (!match) return null;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  return { year, month, day };
}

export const isValidDateKey = (text: unknown): text is string => parseDateKey(text) !== null;

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** YYYY-MM-DD of a calendar date. */
export const formatDateKey = ({ year, month, day }: CalendarDate) => `${pad(year, 4)}-${pad(month)}-${pad(day)}`;

/** The local calendar date of an instant. */
export const localCalendarDate = (at: Date | number): CalendarDate => {
  const d = new Date(at);
  return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() };
};

/** The local calendar day of an instant as YYYY-MM-DD. */
export const localDateKey = (at: Date | number) => formatDateKey(localCalendarDate(at));

/** A day number that steps by one per calendar day, whatever the zone's daylight-saving shifts. */
const dayNumber = ({ year, month, day }: CalendarDate) => Math.round(Date.UTC(year, month - 1, day) / DAY_MS);

/** Calendar days from `from` to `to` (negative when `to` is earlier). */
export const calendarDaysBetween = (from: CalendarDate, to: CalendarDate) => dayNumber(to) - dayNumber(from);

/** The calendar date `days` after `date`. */
export function addDays(date: CalendarDate, days: number): CalendarDate {
  const d = new Date(Date.UTC(date.year, date.month - 1, date.day + days));
  return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate() };
}

/**
 * Days from the local today (at `now`) to the deadline's calendar day: 0 on the day itself,
 * negative once it has passed; undefined without a valid deadline.
 */
export function daysUntilDeadline(deadline: string | null | undefined, now: Date | number): number | undefined {
  const date = parseDateKey(deadline);
  return date ? calendarDaysBetween(localCalendarDate(now), date) : undefined;
}

/** The same count for a review's due date. */
export const daysUntilDue = daysUntilDeadline;

export const isOverdue = (days: number | undefined) => days !== undefined && days < 0;

/** Items ordered by days ascending, those without a count last, equal counts in their given order. */
export function sortByDays<T>(items: readonly T[], daysOf: (item: T) => number | undefined): T[] {
  const keyed = items.map((item, index) => ({ item, index, days: daysOf(item) ?? Number.POSITIVE_INFINITY }));
  keyed.sort((a, b) => a.days - b.days || a.index - b.index);
  return keyed.map((k) => k.item);
}

/** The local midnight that starts a calendar date, for locale formatting. */
export const localMidnight = ({ year, month, day }: CalendarDate) => new Date(year, month - 1, day);
