import { describe, expect, it } from 'vitest';
import { deadlineLabel } from '../../kit/badges';
import { dayKey, initialMonth, monthCells, pickerPlace, shiftMonth, yearChoices } from '../deadline/calendar';
import { reviewBuckets } from '../reviews/reviewModel';
import { atLocal, inTestZone } from '../test/zone';
import { addDays, daysUntilDeadline, isValidDateKey, localDateKey, parseDateKey, sortByDays } from './dates';

inTestZone();

describe('calendar-day deadlines', () => {
  // The same wall-clock moments in every zone: early morning and late evening of 10 March 2025.
  it.each([
    ['early morning', 0, 5],
    ['morning', 8, 0],
    ['late evening', 23, 30],
  ])('counted from the local today, %s', (_name, hour, minute) => {
    const now = atLocal(2025, 3, 10, hour, minute);
    const cases: Array<[string, number, string, string]> = [
      ['2025-03-10', 0, 'Due today', 'error'],
      ['2025-03-11', 1, 'D-1', 'error'],
      ['2025-03-17', 7, 'D-7', 'error'],
      ['2025-03-18', 8, 'D-8', 'neutral'],
      ['2025-03-09', -1, 'Overdue · 1d', 'error'],
      ['2025-03-07', -3, 'Overdue · 3d', 'error'],
      ['2026-03-10', 365, 'D-365', 'neutral'],
    ];
    for (const [deadline, days, text, tone] of cases) {
      expect(daysUntilDeadline(deadline, now), deadline).toBe(days);
      expect(deadlineLabel(days)).toEqual({ text, tone });
    }
  });

  it('steps one day per calendar day across daylight-saving changes', () => {
    const now = atLocal(2025, 3, 8, 23, 0);
    expect(daysUntilDeadline('2025-03-10', now)).toBe(2);
    expect(daysUntilDeadline('2025-11-03', atLocal(2025, 11, 1, 0, 30))).toBe(2);
  });

  it.each([
    ['2025-02-30', false],
    ['2024-02-29', true],
    ['2025-02-29', false],
    ['2025-13-01', false],
    ['2025-00-10', false],
    ['2025-1-05', false],
    ['2025-01-05T00:00:00Z', false],
    [' 2025-01-05', false],
    ['2025-04-31', false],
    ['2025-12-31', true],
  ])('%s names a real calendar day: %s', (text, valid) => {
    expect(isValidDateKey(text)).toBe(valid);
    expect(daysUntilDeadline(text, atLocal(2025, 1, 1)) === undefined).toBe(!valid);
  });

  it('has no count without a deadline, and orders those last, ties in list order', () => {
    const now = atLocal(2025, 3, 10);
    expect(daysUntilDeadline(undefined, now)).toBeUndefined();
    const items = [
      { id: 'none', d: undefined },
      { id: 'a', d: '2025-03-12' },
      { id: 'old', d: '2025-02-08' },
      { id: 'b', d: '2025-03-12' },
    ];
    expect(sortByDays(items, (i) => daysUntilDeadline(i.d, now)).map((i) => i.id)).toEqual(['old', 'a', 'b', 'none']);
  });

  it('keys instants by their local calendar day', () => {
    expect(localDateKey(new Date(2025, 0, 1, 0, 0))).toBe('2025-01-01');
    expect(localDateKey(new Date(2024, 11, 31, 23, 59))).toBe('2024-12-31');
    expect(addDays(parseDateKey('2024-02-28')!, 1)).toEqual({ year: 2024, month: 2, day: 29 });
  });
});

describe('review buckets', () => {
  it('puts due today and overdue in Now, the next 7 days in This week, later in Later', () => {
    const now = atLocal(2025, 3, 10, 21, 0);
    const reviews = [
      { id: 'later', dueDate: '2025-03-18' },
      { id: 'today', dueDate: '2025-03-10' },
      { id: 'undated' },
      { id: 'week', dueDate: '2025-03-17' },
      { id: 'overdue', dueDate: '2025-03-08' },
      { id: 'bad', dueDate: '2025-02-30' },
      { id: 'soon', dueDate: '2025-03-11' },
    ];
    const b = reviewBuckets(reviews, now);
    expect(b.now.map((r) => r.id)).toEqual(['overdue', 'today']);
    expect(b.week.map((r) => r.id)).toEqual(['soon', 'week']);
    expect(b.later.map((r) => r.id)).toEqual(['later']);
    expect(b.noDate.map((r) => r.id)).toEqual(['undated', 'bad']);
  });
});

describe('date picker', () => {
  it('opens on the value’s month, or the current month when the value names no day', () => {
    const now = atLocal(2025, 7, 4);
    expect(initialMonth('2026-02-14', now)).toEqual({ year: 2026, month: 2 });
    expect(initialMonth('2025-02-30', now)).toEqual({ year: 2025, month: 7 });
    expect(dayKey({ year: 2025, month: 3 }, 5)).toBe('2025-03-05');
  });

  it('lays out weeks from Sunday with blanks before and after', () => {
    // March 2025 starts on a Saturday and has 31 days.
    const cells = monthCells({ year: 2025, month: 3 });
    expect(cells.slice(0, 7)).toEqual([null, null, null, null, null, null, 1]);
    expect(cells.length).toBe(42);
    expect(cells.filter((c) => c !== null).length).toBe(31);
    expect(monthCells({ year: 2026, month: 2 }).length).toBe(28);
    expect(shiftMonth({ year: 2025, month: 1 }, -1)).toEqual({ year: 2024, month: 12 });
    expect(shiftMonth({ year: 2025, month: 12 }, 1)).toEqual({ year: 2026, month: 1 });
  });

  it('offers years around the current one, and the shown one', () => {
    expect(yearChoices(2025, 2025)).toEqual([2023, 2024, 2025, 2026, 2027, 2028, 2029, 2030, 2031, 2032, 2033, 2034, 2035]);
    expect(yearChoices(2025, 2040).at(-1)).toBe(2040);
    expect(yearChoices(2025, 2019)[0]).toBe(2019);
  });

  it('opens below its anchor unless that passes the bottom edge, and stays inside the window', () => {
    const view = { width: 1280, height: 800 };
    expect(pickerPlace({ left: 10, top: 100, bottom: 120 }, view)).toEqual({ left: 10, top: 124 });
    expect(pickerPlace({ left: 10, top: 600, bottom: 620 }, view)).toEqual({ left: 10, top: 600 - 4 - 296 });
    expect(pickerPlace({ left: 1210, top: 100, bottom: 120 }, view)).toEqual({ left: 1280 - 232 - 4, top: 124 });
  });
});
