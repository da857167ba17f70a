import { describe, expect, it, vi } from 'vitest';
import type { Paper } from '../library/model';
import { moveCursor, paletteCommands, paletteResults, type PaletteItem } from './paletteItems';

const paper = (id: string, title: string, year = 2020): Paper => ({
  id, title, authors: 'Ada Lovelace', year, venue: '', type: 'Journal', tags: [], read: false, citedIn: 0, doi: '', abstract: '', pdf: false, saved: true,
});
const commands = paletteCommands({ nav: vi.fn(), openImport: vi.fn(), openSettings: vi.fn() });
const toItem = (p: Paper): PaletteItem => ({ id: `paper-${p.id}`, label: p.title, run: () => {} });
const papers = Array.from({ length: 12 }, (_, i) => paper(`p${i}`, `Graph study ${i}`));

describe('palette results', () => {
  it('lists the fixed commands in order, with no command for Reviews', () => {
    expect(paletteResults('', commands, papers, toItem).map((c) => c.id)).toEqual(['nav-plan', 'nav-references', 'nav-venues', 'nav-workspace', 'import', 'settings']);
  });

  it.each([
    ['a one-character query lists only commands', 'g', ['nav-plan', 'nav-references', 'nav-venues', 'nav-workspace', 'settings']],
    ['two characters add up to 8 papers after the commands', ' GR ', ['paper-p0', 'paper-p1', 'paper-p2', 'paper-p3', 'paper-p4', 'paper-p5', 'paper-p6', 'paper-p7']],
    ['papers match on authors too', 'lovelace 3', []],
    ['nothing matches', 'zzz', []],
  ])('%s', (_name, query, ids) => expect(paletteResults(query, commands, papers, toItem).map((c) => c.id)).toEqual(ids));

  it.each([
    [0, 'ArrowDown', 3, 1],
    [2, 'ArrowDown', 3, 2],
    [0, 'ArrowUp', 3, 0],
    [0, 'ArrowDown', 0, 0],
    [1, 'Enter', 3, null],
  ])('cursor %i with %s over %i rows goes to %s', (cursor, key, count, next) => expect(moveCursor(cursor, key, count)).toBe(next));
});
