import { describe, expect, it } from 'vitest';
import { deadlineLabel } from './badges';
import { popoverPointStyle, tooltipPosition } from './position';
import { effectiveTheme } from './theme';
import { errorToastText } from './toast';
import { windowWith } from './WindowedList';

describe('errorToastText', () => {
  it.each([
    ['an error adds its message', new Error('permission denied'), "Couldn't open the folder — permission denied"],
    ['a plain rejection string is a message', '  disk full ', "Couldn't open the folder — disk full"],
    ['the same text as the fallback shows once', new Error("Couldn't open the folder"), "Couldn't open the folder"],
    ['an empty message shows the fallback alone', new Error(''), "Couldn't open the folder"],
    ['a value that is not an error shows the fallback alone', { detail: 'x' }, "Couldn't open the folder"],
  ])('%s', (_name, error, text) => {
    expect(errorToastText(error, "Couldn't open the folder")).toBe(text);
  });
});

describe('tooltipPosition', () => {
  const view = { width: 800, height: 600 };
  const tip = { width: 60, height: 20 };
  it.each([
    ['stays on top when there is room', 'top', { left: 100, top: 100, width: 40, height: 20 }, { side: 'top', left: 90, top: 76 }],
    ['flips below near the top edge', 'top', { left: 100, top: 10, width: 40, height: 20 }, { side: 'bottom', left: 90, top: 34 }],
    ['flips above near the bottom edge', 'bottom', { left: 100, top: 570, width: 40, height: 20 }, { side: 'top', left: 90, top: 546 }],
    ['flips right near the left edge', 'left', { left: 5, top: 100, width: 40, height: 20 }, { side: 'right', left: 49, top: 100 }],
    ['is clamped 8 px inside the window', 'top', { left: 0, top: 100, width: 10, height: 20 }, { side: 'top', left: 8, top: 76 }],
  ] as const)('%s', (_name, side, anchor, expected) => {
    expect(tooltipPosition(side, anchor, tip, view)).toEqual(expected);
  });
});

describe('popoverPointStyle', () => {
  it('keeps the panel inside the window below or above the point', () => {
    const view = { width: 800, height: 600 };
    expect(popoverPointStyle({ x: 780, y: 590 }, 'below', 200, 100, view)).toEqual({ left: 592, top: 492 });
    expect(popoverPointStyle({ x: 10, y: 590 }, 'above', 200, 8, view)).toEqual({ left: 10, bottom: 14 });
    expect(popoverPointStyle({ x: 10, y: 2 }, 'above', 200, 8, { width: 800, height: 20 })).toEqual({ left: 10, bottom: 22 });
  });
});

describe('deadlineLabel', () => {
  it.each([
    [-3, 'Overdue · 3d', 'error'],
    [0, 'Due today', 'error'],
    [7, 'D-7', 'error'],
    [8, 'D-8', 'neutral'],
  ])('%i days', (days, text, tone) => {
    expect(deadlineLabel(days)).toEqual({ text, tone });
  });
});

describe('effectiveTheme', () => {
  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['black', false, 'black'],
    ['light', true, 'light'],
    ['sepia', true, 'sepia'],
  ])('%s with a dark system %s is %s', (choice, dark, theme) => {
    expect(effectiveTheme(choice, dark)).toBe(theme);
  });
});

describe('windowWith', () => {
  // 500 rows, rows 100–119 in view, 8 more on each side.
  const range = { startIndex: 100, endIndex: 119, overscan: 8, count: 500 };
  const near = Array.from({ length: 36 }, (_, i) => 92 + i);
  it.each([
    ['nothing kept: the rows near the view', -1, near],
    ['a kept row already near the view adds nothing', 110, near],
    ['a focused row scrolled far above stays, in order', 3, [3, ...near]],
    ['a focused row scrolled far below stays, in order', 499, [...near, 499]],
    ['a kept index past the end (its row was removed) is not mounted', 500, near],
  ])('%s', (_name, kept, rows) => {
    expect(windowWith(range, kept)).toEqual(rows);
  });
});
