import { describe, expect, it } from 'vitest';
import { languageFlag, TRANSLATION_LANGUAGES } from '../languages';
import { stepIndex } from '../text/documentSearch';
import { placeRect, rectContains, toTopLeft } from './rects';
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
