import { describe, expect, it } from 'vitest';
import { openingFit, paneFit } from './paneFit';

const A4 = { width: 595, height: 842 };

describe('the scale the compiled PDF opens at in an empty pane', () => {
  it.each([
    // Pages running past the pane's height will bring a scrollbar: fitted to the width left beside it.
    ['two pages taller than the pane', A4, 2, { width: 560, height: 700, scrollbar: 15 }, (560 - 15 - 32) / 595],
    // One short page stays within the pane: no scrollbar comes, the whole width is the page's.
    ['one page shorter than the pane', { width: 595, height: 200 }, 1, { width: 560, height: 700, scrollbar: 15 }, (560 - 32) / 595],
    // Scrollbars drawn over the content take no width.
    ['overlay scrollbars', A4, 2, { width: 560, height: 700, scrollbar: 0 }, (560 - 32) / 595],
    // A pane wider than the page shows it at actual size, never larger.
    ['a pane wider than the page', A4, 2, { width: 1400, height: 700, scrollbar: 15 }, 1],
    // The content's height is the pages, the gap and the padding: exactly the pane's is no overflow...
    ['content exactly as tall as the pane', { width: 500, height: 500 }, 1, { width: 532, height: 532, scrollbar: 15 }, 1],
    // ...a pixel more is.
    ['content a pixel taller than the pane', { width: 500, height: 500 }, 1, { width: 532, height: 531, scrollbar: 15 }, (532 - 15 - 32) / 500],
    // Later pages, not read yet, are counted at the first page's size.
    ['pages not read yet', { width: 500, height: 200 }, 3, { width: 532, height: 600, scrollbar: 15 }, (532 - 15 - 32) / 500],
  ])('%s', (_, first, count, pane, expected) => {
    expect(openingFit(first, count, pane)).toBeCloseTo(expected, 9);
  });

  it('has no scale for a pane without room for a page', () => {
    expect(openingFit(A4, 1, { width: 20, height: 700, scrollbar: 15 })).toBeNull();
    expect(paneFit(A4.width, 0)).toBeNull();
  });

  it('never opens below the smallest zoom', () => {
    expect(openingFit({ width: 5000, height: 100 }, 1, { width: 400, height: 700, scrollbar: 15 })).toBe(0.4);
  });
});
