import { describe, expect, it } from 'vitest';
import { doiUrl, safeExternalUrl } from '../actions/links';
import { addedDate, formatCompactCount, parseEngineDate } from './format';
import { EMPTY_SELECTION, moveSelection, selectIds, selectPaper } from './selection';

describe('library formatters', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [1234, '1.2k'],
    [9_999, '10.0k'],
    [12_345, '12k'],
    [999_499, '999k'],
    [999_950, '1.0M'],
    [1_250_000, '1.3M'],
  ])('formatCompactCount(%d) is %s', (n, text) => {
    expect(formatCompactCount(n)).toBe(text);
  });

  it('reads engine timestamps without a zone as UTC', () => {
    expect(parseEngineDate('2024-03-01 10:00:00').toISOString()).toBe('2024-03-01T10:00:00.000Z');
    expect(parseEngineDate('2024-03-01T10:00:00+02:00').toISOString()).toBe('2024-03-01T08:00:00.000Z');
    expect(addedDate('2024-03-01 10:00:00', 'en-US')?.short).toBe('Mar 1, 2024');
    expect(addedDate('not a date')).toBeNull();
    expect(addedDate(undefined)).toBeNull();
  });

  it('opens only http(s) links and percent-encodes DOIs', () => {
    expect(safeExternalUrl('https://example.org/a?b=1')).toBe('https://example.org/a?b=1');
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'oskel://localhost/x', 'not a url', '', null]) expect(safeExternalUrl(bad)).toBeNull();
    expect(doiUrl('10.1000/a b#c?d')).toBe('https://doi.org/10.1000/a%20b%23c%3Fd');
    expect(doiUrl('10.1002/(SICI)1097-4571')).toBe('https://doi.org/10.1002/(SICI)1097-4571');
  });
});

describe('library selection', () => {
  const shown = ['a', 'b', 'c', 'd'];
  it('selects ranges from the anchor in either direction, toggles, and falls back to one row', () => {
    let s = selectPaper(EMPTY_SELECTION, 'b', {}, shown);
    expect(s).toEqual({ selectedIds: ['b'], anchor: 'b' });
    expect(selectPaper(s, 'd', { shift: true }, shown)).toEqual({ selectedIds: ['b', 'c', 'd'], anchor: 'b' });
    expect(selectPaper(s, 'a', { shift: true }, shown)).toEqual({ selectedIds: ['a', 'b'], anchor: 'b' });
    s = selectPaper(s, 'd', { toggle: true }, shown);
    expect(s).toEqual({ selectedIds: ['b', 'd'], anchor: 'd' });
    expect(selectPaper(s, 'b', { toggle: true }, shown)).toEqual({ selectedIds: ['d'], anchor: 'b' });
    // The anchor filtered out: a shift-click selects only the clicked row.
    expect(selectPaper({ selectedIds: ['x'], anchor: 'x' }, 'c', { shift: true }, shown)).toEqual({ selectedIds: ['c'], anchor: 'c' });
    expect(selectIds(['c', 'a'])).toEqual({ selectedIds: ['c', 'a'], anchor: 'c' });
    expect(selectIds([])).toEqual(EMPTY_SELECTION);
  });

  it.each([
    [[], 'ArrowUp', ['a']],
    [[], 'ArrowDown', ['a']],
    [['b'], 'ArrowDown', ['c']],
    [['d'], 'ArrowDown', ['d']],
    [['a'], 'ArrowUp', ['a']],
    [['a', 'c'], 'ArrowUp', ['b']],
    [['hidden'], 'ArrowDown', ['a']],
  ] as const)('from %j, %s selects %j', (selected, key, expected) => {
    expect(moveSelection({ selectedIds: [...selected], anchor: null }, key, shown)?.selectedIds).toEqual(expected);
  });

  it('does nothing with no rows shown', () => {
    expect(moveSelection(EMPTY_SELECTION, 'ArrowDown', [])).toBeNull();
  });
});
