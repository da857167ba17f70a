// The date picker's month grid and placement, without React.
import { formatDateKey, localCalendarDate, parseDateKey, type CalendarDate } from '../model/dates';

export const MONTH_NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
export const WEEKDAY_INITIALS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];
export const PICKER_WIDTH = 232;
export const PICKER_HEIGHT = 296;

export interface ShownMonth {
  year: number;
  /** 1–12. */
  month: number;
}

/** The month a picker opens on: the value's when it names a real day, else the current one. */
export function initialMonth(value: string | null | undefined, now: Date | number): ShownMonth {
  const date = parseDateKey(value) ?? localCalendarDate(now);
  return { year: date.year, month: date.month };
}

export function shiftMonth({ year, month }: ShownMonth, delta: number): ShownMonth {
  const index = year * 12 + (month - 1) + delta;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

/** Day numbers in week rows: blanks (null) before the first day's weekday and after the last day. */
export function monthCells({ year, month }: ShownMonth): Array<number | null> {
  const first = new Date(year, month - 1, 1).getDay();
  const days = new Date(year, month, 0).getDate();
  const cells: Array<number | null> = [...Array<null>(first).fill(null), ...Array.from({ length: days }, (_, i) => i + 1)];
  while (cells.length % 7 !== 0) cells.push(null);
  return cells;
}

/** The years offered: from two before the current year (or the shown one) to ten after it (or the shown one). */
export function yearChoices(currentYear: number, shownYear: number): number[] {
  const from = Math.min(currentYear - 2, shownYear);
  const to = Math.max(currentYear + 10, shownYear);
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
}

export const dayKey = (month: ShownMonth, day: number) => formatDateKey({ ...month, day } as CalendarDate);

/**
 * 4 px below the anchor, or 4 px above it when the picker would pass the window's bottom edge;
 * moved left as far as needed to stay inside the window (a due-date button sits at the right edge).
 */
export function pickerPlace(anchor: { left: number; top: number; bottom: number }, view: { width: number; height: number }) {
  const below = anchor.bottom + 4;
  const left = Math.max(4, Math.min(anchor.left, view.width - PICKER_WIDTH - 4));
  return { left: Math.round(left), top: Math.round(below + PICKER_HEIGHT > view.height ? anchor.top - 4 - PICKER_HEIGHT : below) };
}
