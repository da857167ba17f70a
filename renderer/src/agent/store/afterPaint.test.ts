import { describe, expect, it, vi } from 'vitest';
import { afterPaint } from './afterPaint';

// The page the waiting work listens on for its going away.
const page = new EventTarget();
vi.stubGlobal('window', page);

/** Frames drawn when the test says so. */
function frames() {
  let draw: () => void = () => {};
  const drawn = new Promise<void>((resolve) => (draw = resolve));
  return { wait: () => drawn, draw: async () => (draw(), await drawn, await Promise.resolve()) };
}
const never = () => new Promise<void>(() => {});

describe('work after the paint', () => {
  it('waits for the frames, then runs once; asked for at once, it runs then and not again', async () => {
    const late = frames();
    const work = vi.fn();
    afterPaint(work, late.wait);
    await Promise.resolve();
    expect(work).not.toHaveBeenCalled();
    await late.draw();
    expect(work).toHaveBeenCalledTimes(1);

    const early = frames();
    const other = vi.fn();
    const now = afterPaint(other, early.wait);
    now();
    expect(other).toHaveBeenCalledTimes(1);
    await early.draw();
    now();
    expect(other).toHaveBeenCalledTimes(1);
  });

  it.each(['pagehide', 'beforeunload'])('runs all that waits, oldest first, when the page goes away (%s)', (event) => {
    const order: string[] = [];
    const first = afterPaint(() => order.push('first'), never);
    afterPaint(() => order.push('second'), never);
    page.dispatchEvent(new Event(event));
    expect(order).toEqual(['first', 'second']);
    first();
    page.dispatchEvent(new Event(event));
    expect(order).toEqual(['first', 'second']);
  });
});
