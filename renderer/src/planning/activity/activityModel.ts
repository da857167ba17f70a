// Writing and AI activity per manuscript and day, and how the heatmap places, merges and
// describes it. Days are local calendar days: a version saved at 08:00 in Tokyo counts on that
// Tokyo date, and is drawn in that day's cell.
import { calendarDaysBetween, localCalendarDate, localDateKey, parseDateKey, type CalendarDate } from '../model/dates';

export interface FileChange {
  path: string;
  added: number;
  removed: number;
}

export interface ActivityDay extends CellSummary {
  manuscriptId: string;
  /** Local calendar day, YYYY-MM-DD. */
  date: string;
  intensity: number;
}

/** One saved version: when, and the files its diff touched (null when the diff was not read). */
export interface VersionActivity {
  date: string;
  files: FileChange[] | null;
}

export function intensityOf(count: number): number {
  if (count <= 0) return 0;
  if (count === 1) return 1;
  if (count <= 3) return 2;
  if (count <= 6) return 3;
  return 4;
}

const collator = new Intl.Collator();
/** Most changed lines first, then by path. */
export const orderFiles = (files: FileChange[]) => [...files].sort((a, b) => b.added + b.removed - (a.added + a.removed) || collator.compare(a.path, b.path));

/** The local day of an instant's text, or null when it does not read as a date. */
export function dayKeyOf(dateText: string): string | null {
  const at = Date.parse(dateText);
  return Number.isFinite(at) ? localDateKey(at) : null;
}

interface DayTotals {
  versionCount: number;
  aiTurns: number;
  linesAdded: number;
  linesRemoved: number;
  files: Map<string, FileChange>;
}

function addFiles(into: Map<string, FileChange>, files: readonly FileChange[]) {
  for (const file of files) {
    const entry = into.get(file.path);
    if (entry) {
      entry.added += file.added;
      entry.removed += file.removed;
    } else into.set(file.path, { ...file });
  }
}

/** A manuscript's days from its versions and its AI turns per local day. */
export function buildActivityDays(manuscriptId: string, versions: readonly VersionActivity[], aiTurnsByDay: ReadonlyMap<string, number>): ActivityDay[] {
  const days = new Map<string, DayTotals>();
  const day = (key: string) => {
    let totals = days.get(key);
    if (!totals) days.set(key, (totals = { versionCount: 0, aiTurns: 0, linesAdded: 0, linesRemoved: 0, files: new Map() }));
    return totals;
  };
  for (const version of versions) {
    const key = dayKeyOf(version.date);
    if (!key) continue;
    const totals = day(key);
    totals.versionCount++;
    for (const file of version.files ?? []) {
      totals.linesAdded += file.added;
      totals.linesRemoved += file.removed;
    }
    addFiles(totals.files, version.files ?? []);
  }
  for (const [key, turns] of aiTurnsByDay) if (parseDateKey(key) && turns > 0) day(key).aiTurns += turns;
  return [...days].map(([date, t]) => {
    const files = orderFiles([...t.files.values()]);
    return {
      manuscriptId,
      date,
      intensity: intensityOf(t.versionCount + t.aiTurns),
      versionCount: t.versionCount,
      filesChanged: files.length,
      linesAdded: t.linesAdded,
      linesRemoved: t.linesRemoved,
      files,
      aiTurns: t.aiTurns,
    };
  });
}

/** AI turns per manuscript and local day, from the log's entries (their creation instant). */
export function aiTurnsByManuscript(entries: ReadonlyArray<{ manuscriptId: string; date: string; createdAt?: string }>, ids: ReadonlySet<string>) {
  const out = new Map<string, Map<string, number>>();
  for (const entry of entries) {
    if (!ids.has(entry.manuscriptId)) continue;
    const key = (entry.createdAt && dayKeyOf(entry.createdAt)) || (parseDateKey(entry.date) ? entry.date : null);
    if (!key) continue;
    const days = out.get(entry.manuscriptId) ?? new Map<string, number>();
    days.set(key, (days.get(key) ?? 0) + 1);
    out.set(entry.manuscriptId, days);
  }
  return out;
}

// -- the grid -----------------------------------------------------------------------------

export type HeatmapRangeKey = 'daily' | 'monthly';

export interface HeatmapRange {
  key: HeatmapRangeKey;
  label: string;
  cells: number;
  gutter: number;
}

export const HEATMAP_RANGES: Record<HeatmapRangeKey, HeatmapRange> = {
  daily: { key: 'daily', label: 'Daily', cells: 371, gutter: 28 },
  monthly: { key: 'monthly', label: 'Monthly', cells: 18, gutter: 0 },
};
export const MONTHLY_CELL = 30;
export const MONTHLY_SQUARE = 18;
export const WEEKS = 53;

/** Today's cell: the Sunday-started week 50 of the daily grid; the fourth month of the monthly one. */
export function todayIndex(range: HeatmapRangeKey, now: Date | number): number {
  return range === 'daily' ? 350 + new Date(now).getDay() : 3;
}

/** The cell a day key falls in, or null outside the grid. */
export function placeDay(key: string, range: HeatmapRangeKey, now: Date | number): number | null {
  const date = parseDateKey(key);
  if (!date) return null;
  const today = localCalendarDate(now);
  const index =
    range === 'daily' ? todayIndex('daily', now) + calendarDaysBetween(today, date) : 3 + 12 * (date.year - today.year) + (date.month - today.month);
  return index >= 0 && index < HEATMAP_RANGES[range].cells ? index : null;
}

/**
 * The month named over each week column of the daily grid (its Sunday), or null: the first column
 * and every column whose month differs from the previous one's. The first column gives way when a
 * new month starts within the next two columns, where both names would run together.
 */
export function dailyColumnMonths(now: Date | number): (CalendarDate | null)[] {
  const sundays = Array.from({ length: WEEKS }, (_, col) => cellDate(col * 7, 'daily', now));
  const starts = sundays.map((sunday, col) => col > 0 && sundays[col - 1]!.month !== sunday.month);
  return sundays.map((sunday, col) => (col === 0 ? (starts[1] || starts[2] ? null : sunday) : starts[col] ? sunday : null));
}

/** The calendar day (daily) or the first day of the month (monthly) a cell stands for. */
export function cellDate(index: number, range: HeatmapRangeKey, now: Date | number): CalendarDate {
  const today = localCalendarDate(now);
  if (range === 'daily') {
    const d = new Date(today.year, today.month - 1, today.day + (index - todayIndex('daily', now)));
    return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() };
  }
  const months = today.year * 12 + (today.month - 1) + (index - 3);
  return { year: Math.floor(months / 12), month: (months % 12) + 1, day: 1 };
}

/** Cell width of the daily grid: the area's width over 53 weeks, between 4 and 18 (18 before it is known). */
export function dailyCellWidth(areaWidth: number | null | undefined): number {
  if (!areaWidth || areaWidth <= 0) return 18;
  return Math.min(18, Math.max(4, Math.floor(areaWidth / WEEKS)));
}

export const dailySquare = (cellWidth: number) => Math.max(6, cellWidth - 3);

export interface CellSummary {
  versionCount: number;
  filesChanged: number;
  linesAdded: number;
  linesRemoved: number;
  files: FileChange[];
  aiTurns: number;
}

/** Sums of the days in a cell; files merged by path. */
export function mergeDays(days: readonly ActivityDay[]): CellSummary {
  const files = new Map<string, FileChange>();
  let versionCount = 0;
  let aiTurns = 0;
  let linesAdded = 0;
  let linesRemoved = 0;
  let filesWithoutList = 0;
  for (const day of days) {
    versionCount += day.versionCount;
    aiTurns += day.aiTurns;
    linesAdded += day.linesAdded;
    linesRemoved += day.linesRemoved;
    if (day.files.length === 0) filesWithoutList += day.filesChanged;
    addFiles(files, day.files);
  }
  const merged = orderFiles([...files.values()]);
  return { versionCount, aiTurns, linesAdded, linesRemoved, files: merged, filesChanged: Math.max(filesWithoutList, merged.length) };
}

export const isEmptySummary = (s: CellSummary) => s.versionCount === 0 && s.aiTurns === 0 && s.filesChanged === 0;

export interface HeatmapCells {
  /** Largest intensity per cell. */
  intensity: number[];
  /** The days placed in each cell. */
  days: ActivityDay[][];
}

export function buildCells(activity: readonly ActivityDay[], range: HeatmapRangeKey, now: Date | number): HeatmapCells {
  const { cells } = HEATMAP_RANGES[range];
  const intensity = new Array<number>(cells).fill(0);
  const days: ActivityDay[][] = Array.from({ length: cells }, () => []);
  for (const day of activity) {
    const index = placeDay(day.date, range, now);
    if (index === null) continue;
    days[index]!.push(day);
    intensity[index] = Math.max(intensity[index]!, day.intensity);
  }
  return { intensity, days };
}

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

/** One line per manuscript in the hover card. */
export function shortSummary(s: CellSummary): string {
  const parts: string[] = [];
  if (s.versionCount > 0) parts.push(plural(s.versionCount, 'version'));
  if (s.filesChanged > 0) parts.push(`+${s.linesAdded}/-${s.linesRemoved}`);
  if (s.aiTurns > 0) parts.push(`${s.aiTurns} AI`);
  return parts.length ? parts.join(' · ') : 'activity';
}

/** The lines of a square's accessible label after its date. */
export function longSummaryLines(s: CellSummary): string[] {
  const lines: string[] = [];
  if (s.versionCount > 0) lines.push(plural(s.versionCount, 'saved version'));
  if (s.filesChanged > 0) lines.push(`${plural(s.filesChanged, 'file')} changed · +${s.linesAdded} / -${s.linesRemoved}`);
  if (s.aiTurns > 0) lines.push(plural(s.aiTurns, 'AI turn'));
  for (const file of s.files.slice(0, 3)) lines.push(`${file.path} (+${file.added} / -${file.removed})`);
  const rest = s.files.length - 3;
  if (rest > 0) lines.push(`+ ${rest} more ${rest === 1 ? 'file' : 'files'}`);
  return lines;
}

/** Square colour: faint for upcoming cells, the surface for none, the accent mixed by intensity. */
export function squareColor(intensity: number, upcoming: boolean): string {
  if (upcoming) return 'color-mix(in srgb, var(--surface-tertiary) 30%, transparent)';
  if (intensity <= 0) return 'var(--surface-tertiary)';
  return `color-mix(in srgb, var(--accent) ${Math.min(20 + 22 * intensity, 96)}%, white)`;
}

export const HOVER_CARD_WIDTH = 248;
const HOVER_EDGE = 132;

/** The hover card's centre and vertical placement for a square's rectangle. */
export function hoverCardPlace(square: { left: number; top: number; width: number; bottom: number }, viewWidth: number) {
  const centre = square.left + square.width / 2;
  const x = Math.max(HOVER_EDGE, Math.min(viewWidth - HOVER_EDGE, centre));
  return square.top > HOVER_EDGE ? { x, y: square.top - 6, above: true } : { x, y: square.bottom + 6, above: false };
}
