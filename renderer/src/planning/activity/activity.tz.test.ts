import { describe, expect, it, vi } from 'vitest';
import { atLocal, inTestZone } from '../test/zone';
import {
  aiTurnsByManuscript,
  buildActivityDays,
  buildCells,
  cellDate,
  dailyColumnMonths,
  dailyCellWidth,
  dailySquare,
  dayKeyOf,
  hoverCardPlace,
  longSummaryLines,
  mergeDays,
  placeDay,
  shortSummary,
  squareColor,
  todayIndex,
  type ActivityDay,
} from './activityModel';
import { createActivityGatherer } from './gatherActivity';

inTestZone();

const iso = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
const diff = (...files: Array<[string, number, number]>) =>
  files.map(([path, added, removed]) => `diff --git a/${path} b/${path}\n--- a/${path}\n+++ b/${path}\n@@ -1,${removed} +1,${added} @@\n${'-x\n'.repeat(removed)}${'+y\n'.repeat(added)}`).join('');

describe('activity days', () => {
  it.each([
    ['just after midnight', 0, 10],
    ['08:00', 8, 0],
    ['23:30', 23, 30],
  ])('a version saved at %s local time counts on that local day and is drawn in its cell', (_name, hour, minute) => {
    const saved = iso(2025, 3, 10, hour, minute);
    expect(dayKeyOf(saved)).toBe('2025-03-10');
    const now = atLocal(2025, 3, 12, 9);
    const [day] = buildActivityDays('m', [{ date: saved, files: [] }], new Map());
    expect(placeDay(day!.date, 'daily', now)).toBe(todayIndex('daily', now) - 2);
    expect(placeDay(day!.date, 'monthly', now)).toBe(3);
  });

  it.each([
    [[1, 0], 1],
    [[3, 1], 3],
    [[8, 0], 4],
    [[0, 0], 0],
    [[2, 0], 2],
    [[6, 0], 3],
    [[4, 3], 4],
  ])('versions and AI turns %j give intensity %i', ([versions, turns], intensity) => {
    const list = Array.from({ length: versions! }, (_, i) => ({ date: iso(2025, 3, 10, 9, i), files: null }));
    const days = buildActivityDays('m', list, new Map(turns ? [['2025-03-10', turns]] : []));
    expect(days[0]?.intensity ?? 0).toBe(intensity);
  });

  it('sums lines per day and merges files by path, most changed first', () => {
    const days = buildActivityDays(
      'm',
      [
        { date: iso(2025, 3, 10, 9), files: [{ path: 'b.tex', added: 2, removed: 1 }, { path: 'a.tex', added: 1, removed: 0 }] },
        { date: iso(2025, 3, 10, 15), files: [{ path: 'a.tex', added: 5, removed: 0 }] },
        { date: 'not a date', files: [{ path: 'x', added: 9, removed: 9 }] },
      ],
      new Map(),
    );
    expect(days).toEqual([
      {
        manuscriptId: 'm',
        date: '2025-03-10',
        intensity: 2,
        versionCount: 2,
        filesChanged: 2,
        linesAdded: 8,
        linesRemoved: 1,
        files: [{ path: 'a.tex', added: 6, removed: 0 }, { path: 'b.tex', added: 2, removed: 1 }],
        aiTurns: 0,
      },
    ]);
  });

  it('keys AI turns by the local day of their creation', () => {
    const turns = aiTurnsByManuscript(
      [
        { manuscriptId: 'm', date: '1999-01-01', createdAt: iso(2025, 3, 10, 23, 50) },
        { manuscriptId: 'm', date: '2025-03-10' },
        { manuscriptId: 'other', date: '2025-03-10' },
        { manuscriptId: 'm', date: 'garbage' },
      ],
      new Set(['m']),
    );
    expect([...turns.get('m')!]).toEqual([['2025-03-10', 2]]);
  });
});

describe('heatmap grid', () => {
  it('daily: today in week column 50 on its weekday row, two weeks after', () => {
    const now = atLocal(2025, 3, 12, 10); // a Wednesday
    const today = todayIndex('daily', now);
    expect(today).toBe(353);
    expect([Math.floor(today / 7), today % 7]).toEqual([50, 3]);
    expect(cellDate(today, 'daily', now)).toEqual({ year: 2025, month: 3, day: 12 });
    expect(cellDate(0, 'daily', now)).toEqual({ year: 2024, month: 3, day: 24 });
    expect(placeDay('2024-03-24', 'daily', now)).toBe(0);
    expect(placeDay('2024-03-23', 'daily', now)).toBeNull();
    expect(placeDay('2025-03-29', 'daily', now)).toBe(370);
    expect(placeDay('2025-03-30', 'daily', now)).toBeNull();
  });

  it.each([
    // First Sunday 28 Dec, next 4 Jan: only "Jan" is named there.
    ['a month starting in the second column', atLocal(2026, 12, 14, 10), [null, { year: 2026, month: 1, day: 4 }]],
    // First Sunday 10 Mar 2024; April starts in the fifth column.
    ['a month starting later', atLocal(2025, 2, 26, 10), [{ year: 2024, month: 3, day: 10 }, null, null, null, { year: 2024, month: 4, day: 7 }]],
    // First Sunday 24 Mar 2024; April starts in the third column, still too close.
    ['a month starting in the third column', atLocal(2025, 3, 12, 10), [null, null, { year: 2024, month: 4, day: 7 }]],
  ])('daily: month names over the columns never run together: %s', (_what, now, head) => {
    const months = dailyColumnMonths(now);
    expect(months).toHaveLength(53);
    expect(months.slice(0, head.length)).toEqual(head);
    const named = months.flatMap((m, col) => (m ? [col] : []));
    for (let i = 1; i < named.length; i++) expect(named[i]! - named[i - 1]!).toBeGreaterThanOrEqual(3);
  });

  it('monthly: each later cell names its calendar month, also from the 31st', () => {
    const now = atLocal(2025, 1, 31, 22);
    expect(cellDate(3, 'monthly', now)).toEqual({ year: 2025, month: 1, day: 1 });
    expect(cellDate(4, 'monthly', now)).toEqual({ year: 2025, month: 2, day: 1 });
    expect(cellDate(0, 'monthly', now)).toEqual({ year: 2024, month: 10, day: 1 });
    expect(cellDate(17, 'monthly', now)).toEqual({ year: 2026, month: 3, day: 1 });
    expect(placeDay('2026-03-31', 'monthly', now)).toBe(17);
    expect(placeDay('2026-04-01', 'monthly', now)).toBeNull();
  });

  it('a cell takes the largest intensity of its days and sums their summaries', () => {
    const now = atLocal(2025, 3, 12);
    const day = (id: string, over: Partial<ActivityDay>): ActivityDay => ({
      manuscriptId: id, date: '2025-03-11', intensity: 1, versionCount: 1, filesChanged: 0, linesAdded: 0, linesRemoved: 0, files: [], aiTurns: 0, ...over,
    });
    const days = [
      day('a', { intensity: 3, versionCount: 4, filesChanged: 2, linesAdded: 5, linesRemoved: 1, files: [{ path: 'x', added: 3, removed: 0 }, { path: 'y', added: 2, removed: 1 }] }),
      day('b', { intensity: 1, versionCount: 0, aiTurns: 1, files: [{ path: 'x', added: 1, removed: 1 }], filesChanged: 1, linesAdded: 1, linesRemoved: 1 }),
    ];
    const cells = buildCells(days, 'daily', now);
    const index = todayIndex('daily', now) - 1;
    expect(cells.intensity[index]).toBe(3);
    const summary = mergeDays(cells.days[index]!);
    expect(summary).toMatchObject({ versionCount: 4, aiTurns: 1, linesAdded: 6, linesRemoved: 2, filesChanged: 2 });
    expect(summary.files.map((f) => f.path)).toEqual(['x', 'y']);
    expect(shortSummary(summary)).toBe('4 versions · +6/-2 · 1 AI');
    expect(longSummaryLines({ ...summary, files: [...summary.files, { path: 'z', added: 1, removed: 0 }, { path: 'w', added: 0, removed: 1 }] })).toEqual([
      '4 saved versions',
      '2 files changed · +6 / -2',
      '1 AI turn',
      'x (+4 / -1)',
      'y (+2 / -1)',
      'z (+1 / -0)',
      '+ 1 more file',
    ]);
  });

  it.each([
    [530, 10, 7],
    [1000, 18, 15],
    [100, 4, 6],
    [null, 18, 15],
  ])('a %s px grid area gives %i px cells with %i px squares', (width, cell, square) => {
    expect(dailyCellWidth(width)).toBe(cell);
    expect(dailySquare(cell)).toBe(square);
  });

  it('colours squares by intensity and keeps the hover card inside the window', () => {
    expect([1, 2, 3, 4].map((i) => squareColor(i, false))).toEqual([42, 64, 86, 96].map((p) => `color-mix(in srgb, var(--accent) ${p}%, white)`));
    expect(squareColor(0, false)).toBe('var(--surface-tertiary)');
    expect(squareColor(4, true)).toContain('30%');
    expect(hoverCardPlace({ left: 5, top: 300, width: 10, bottom: 310 }, 1280)).toEqual({ x: 132, y: 294, above: true });
    expect(hoverCardPlace({ left: 1270, top: 40, width: 10, bottom: 50 }, 1280)).toEqual({ x: 1148, y: 56, above: false });
  });
});

describe('gathering', () => {
  it('reads each version’s diff once per folder and hash, and caps host requests', async () => {
    const roots = Array.from({ length: 4 }, (_, i) => `/m${i}`);
    const versions = (root: string) => Array.from({ length: 5 }, (_, i) => ({ date: iso(2025, 3, 1 + i, 10), hash: `${root}-h${i}`, kind: 'change' as const, message: '', shortHash: '' }));
    let running = 0;
    let peak = 0;
    const slow = async <T,>(value: T) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 1));
      running--;
      return value;
    };
    const listVersions = vi.fn((root: string) => slow(versions(root)));
    const versionDiff = vi.fn((_root: string, hash: string) => (hash.endsWith('h4') ? Promise.reject(new Error('bad object')) : slow(diff(['main.tex', 2, 1]))));
    const gatherer = createActivityGatherer({ listVersions, versionDiff, aiEntries: () => [{ manuscriptId: 'id0', date: '2025-03-01' }] });
    const ms = roots.map((root, i) => ({ id: `id${i}`, root }));
    const first = await gatherer.gather([...ms, { id: 'no-root' }]);
    expect(first.filter((d) => d.manuscriptId === 'id0').map((d) => [d.date, d.versionCount, d.linesAdded, d.aiTurns])).toEqual([
      ['2025-03-01', 1, 2, 1],
      ['2025-03-02', 1, 2, 0],
      ['2025-03-03', 1, 2, 0],
      ['2025-03-04', 1, 2, 0],
      ['2025-03-05', 1, 0, 0],
    ]);
    expect(listVersions).toHaveBeenCalledTimes(4);
    expect(versionDiff).toHaveBeenCalledTimes(20);
    expect(peak).toBeLessThanOrEqual(6);
    await gatherer.gather(ms);
    // Lists again; diffs only for the versions whose diff failed.
    expect(listVersions).toHaveBeenCalledTimes(8);
    expect(versionDiff).toHaveBeenCalledTimes(24);
  });

  it('keeps AI turns of a manuscript whose history cannot be read', async () => {
    const gatherer = createActivityGatherer({
      listVersions: () => Promise.reject(new Error('not a repository')),
      aiEntries: () => [{ manuscriptId: 'a', date: '2025-03-01' }],
    });
    expect(await gatherer.gather([{ id: 'a', root: '/a' }])).toMatchObject([{ manuscriptId: 'a', date: '2025-03-01', versionCount: 0, aiTurns: 1, intensity: 1 }]);
    expect(await createActivityGatherer({ aiEntries: () => [] }).gather([{ id: 'a', root: '/a' }])).toEqual([]);
  });
});
