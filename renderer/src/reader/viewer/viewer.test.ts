import { describe, expect, it } from 'vitest';
import { languageFlag, TRANSLATION_LANGUAGES } from '../languages';
import { stepIndex } from '../text/documentSearch';
import { placeRect, rectContains, toTopLeft } from './rects';
import { CONTENT_PADDING, estimatedSizes, PAGE_GAP, pageLayout } from './layout';
import { RenderQueue } from './renderQueue';
import { centreAnchor } from './usePdfViewer';
import { anchoredOffset, fitWidthScale, MAX_SCALE, MIN_SCALE, stepScale, wheelFactor, wheelPixels } from './zoom';

describe('zoom', () => {
  it('steps by 1.2 and stops at 4 and 0.4', () => {
    let s = 1;
    const ups: number[] = [];
    for (let i = 0; i < 8; i++) ups.push((s = stepScale(s, 1)));
    expect(ups[6]).toBeCloseTo(3.583, 3);
    expect(ups[7]).toBe(MAX_SCALE);
    for (let i = 0; i < 30; i++) s = stepScale(s, -1);
    expect(s).toBe(MIN_SCALE);
  });

  it.each([
    [612, 1000, (1000 - 32) / 612],
    [612, 32, null],
    [0, 1000, null],
    [100, 2000, MAX_SCALE],
  ])('fits a %d-point page into %d pixels', (page, width, expected) => {
    const s = fitWidthScale(page, width);
    if (expected === null) expect(s).toBeNull();
    else expect(s).toBeCloseTo(expected, 6);
  });

  it.each([
    [3, 0, 3],
    [3, 1, 48],
    [1, 2, 400],
  ])('a wheel delta of %d in mode %d is %d pixels', (delta, mode, px) => expect(wheelPixels(delta, mode)).toBe(px));

  it('zooms around the pointer: the point under it stays put', () => {
    const ratio = wheelFactor(-100);
    expect(ratio).toBeCloseTo(Math.exp(0.2), 9);
    // A content point at 300 px (scroll 200 + pointer 100) moves to 300·ratio, still under the pointer.
    const scroll = anchoredOffset(200, 100, ratio);
    expect(scroll + 100).toBeCloseTo(300 * ratio, 9);
  });
});

describe('rectangles on a drawn page', () => {
  it.each([
    [{ l: 10, t: 20, r: 110, b: 32 }, { left: 15, top: 30, width: 150, height: 18 }],
    [{ l: 10, t: 20, r: 110, b: 32, coord_origin: 'TOPLEFT' }, { left: 15, top: 30, width: 150, height: 18 }],
    [{ l: 10, t: 768, r: 110, b: 780, coord_origin: 'BOTTOMLEFT' }, { left: 15, top: 30, width: 150, height: 18 }],
  ])('places %j at scale 1.5', (rect, box) => {
    const at = placeRect(rect, 1.5, 800);
    for (const k of ['left', 'top', 'width', 'height'] as const) expect(at[k]).toBeCloseTo(box[k], 9);
  });

  it('tests points against both origins alike', () => {
    const bottomUp = { l: 10, t: 768, r: 110, b: 780, coord_origin: 'BOTTOMLEFT' };
    expect(toTopLeft(bottomUp, 800)).toEqual({ l: 10, t: 20, r: 110, b: 32, coord_origin: 'TOPLEFT' });
    expect(rectContains(bottomUp, 800, 50, 25)).toBe(true);
    expect(rectContains(bottomUp, 800, 50, 775)).toBe(false);
  });
});

describe('page layout', () => {
  // Portrait, landscape, portrait: pages of mixed sizes, as a scanned book or an appendix has.
  const sizes = [
    { width: 600, height: 800 },
    { width: 800, height: 600 },
    { width: 600, height: 800 },
  ];
  const layout = pageLayout(sizes, 0.5);

  it('stacks the pages with gaps and padding, as wide as the widest page', () => {
    const p = CONTENT_PADDING;
    expect(layout.tops).toEqual([p, p + 400 + PAGE_GAP, p + 400 + 300 + 2 * PAGE_GAP]);
    expect(layout.heights).toEqual([400, 300, 400]);
    expect(layout.height).toBe(p + 1100 + 2 * PAGE_GAP + p);
    expect(layout.width).toBe(400 + 2 * p);
    expect(pageLayout([], 2)).toEqual({ tops: [], heights: [], width: 2 * p, height: 0 });
  });

  it.each([
    ['above the first page', 0, 1, 0],
    ['in the middle of the landscape page', layout.tops[1] + 150, 2, 0.5],
    ['in the gap below it', layout.tops[2] - PAGE_GAP / 2, 2, 1],
    ['at the top of the last page', layout.tops[2], 3, 0],
    ['below the end', layout.height + 500, 3, 1],
  ])("anchors a view centred %s to the page and share under it", (_, centre, page, fy) => {
    const container = { scrollTop: centre - 300, clientHeight: 600, scrollLeft: 0, clientWidth: 200, scrollWidth: 400 } as HTMLElement;
    const anchor = centreAnchor(container, layout);
    expect(anchor?.page).toBe(page);
    expect(anchor?.fy).toBeCloseTo(fy, 9);
    expect(anchor?.fx).toBeCloseTo(0.25, 9);
  });

  it.each([
    ['only the first page read', sizes.slice(0, 1), 4, [sizes[0], sizes[0], sizes[0], sizes[0]]],
    ['two pages read', sizes.slice(0, 2), 3, [sizes[0], sizes[1], sizes[0]]],
    ['every page read', sizes, 3, sizes],
    ['no page read', [], 5, []],
  ])('gives every page a box with %s: the others are taken to be the first page’s size', (_, read, count, expected) => {
    expect(estimatedSizes(read, count)).toEqual(expected);
  });

  it('has no anchor without pages', () => {
    expect(centreAnchor({ scrollTop: 0, clientHeight: 600, scrollLeft: 0, clientWidth: 200, scrollWidth: 0 } as HTMLElement, pageLayout([], 1))).toBeNull();
  });
});

describe('find navigation', () => {
  it.each([
    [0, -1, 3, 2],
    [2, 1, 3, 0],
    [-1, 1, 3, 1],
    [-1, -1, 3, 2],
    [-1, 1, 0, -1],
  ])('from %d, a step of %d among %d results lands on %d', (from, step, count, to) => expect(stepIndex(from, step, count)).toBe(to));
});

describe('languages', () => {
  it('lists the four languages in menu order with their flags; others get a globe', () => {
    expect(TRANSLATION_LANGUAGES.map((l) => l.code)).toEqual(['ko', 'ja', 'zh', 'en']);
    expect(languageFlag('ja')).toBe('🇯🇵');
    expect(languageFlag('de')).toBe('🌐');
  });
});

describe('render queue', () => {
  it('runs the most urgent jobs first, a few at a time, and skips jobs dropped before they start', async () => {
    const queue = new RenderQueue(2);
    const started: string[] = [];
    const finish = new Map<string, () => void>();
    const job = (name: string) => () => {
      started.push(name);
      return new Promise<void>((resolve, reject) => finish.set(name, () => (name === 'fails' ? reject(new Error('cancelled')) : resolve())));
    };
    const urgency = new Map([['far', 900], ['near', 10], ['fails', 5], ['middle', 300], ['dropped', 1]]);
    const add = (name: string) => queue.add(() => urgency.get(name)!, job(name));
    add('far');
    add('fails');
    add('middle');
    const drop = add('dropped');
    add('near');
    expect(started).toEqual(['far', 'fails']);
    drop();
    urgency.set('middle', 2); // scrolled: urgency is read when a slot frees
    finish.get('fails')!();
    await new Promise((r) => setTimeout(r, 5));
    expect(started).toEqual(['far', 'fails', 'middle']);
    finish.get('far')!();
    await new Promise((r) => setTimeout(r, 5));
    expect(started).toEqual(['far', 'fails', 'middle', 'near']);
  });
});
