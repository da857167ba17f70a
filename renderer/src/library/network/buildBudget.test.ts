import { describe, expect, it } from 'vitest';
import { adjustQuota, LABEL_QUOTA, makingCost } from './buildBudget';

describe('build budget', () => {
  it.each([
    // making ms, render ms, last render ms, cost
    [2, 35, 35, 2],
    [2, 30, 35, 2],
    [2, 45, 35, 12],
    [0, 8, 0, 8],
  ])('making for %d ms with a render of %d ms after one of %d ms costs %d ms', (making, render, last, cost) => {
    expect(makingCost(making, render, last)).toBe(cost);
  });

  it('lets the label quota grow while a large network renders slowly every frame', () => {
    // A software rasteriser renders five thousand nodes in about 35 ms however few labels are new.
    let quota = LABEL_QUOTA.start;
    let lastRender = 35;
    for (let frame = 0; frame < 8; frame++) {
      const render = 35 + quota * 0.01;
      quota = adjustQuota(quota, makingCost(quota * 0.05, render, lastRender), LABEL_QUOTA);
      lastRender = render;
    }
    // Counting the whole render, every frame looked too long and the quota fell to one label.
    expect(quota).toBeGreaterThanOrEqual(100);
  });

  it('halves the quota after a frame whose new labels made the render much longer', () => {
    expect(adjustQuota(40, makingCost(1, 60, 35), LABEL_QUOTA)).toBe(20);
  });
});
