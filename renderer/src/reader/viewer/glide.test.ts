import { describe, expect, it } from 'vitest';
import { GLIDE_MS, glideBy, stopGlide, type Frames, type GlideTarget } from './glide';

function container(): GlideTarget & { fire: (type: string) => void } {
  const listeners = new Map<string, Set<() => void>>();
  return {
    scrollTop: 0,
    scrollLeft: 0,
    scrollHeight: 20_000,
    scrollWidth: 800,
    clientHeight: 700,
    clientWidth: 800,
    addEventListener: (type, fn) => listeners.set(type, (listeners.get(type) ?? new Set()).add(fn)),
    removeEventListener: (type, fn) => listeners.get(type)?.delete(fn),
    fire: (type) => [...(listeners.get(type) ?? [])].forEach((fn) => fn()),
  };
}

/** Frames that run only when told, 16 ms apart. */
function frames(): Frames & { tick: (n?: number) => void } {
  let now = 0;
  let next = 1;
  const queue = new Map<number, (t: number) => void>();
  return {
    request: (fn) => (queue.set(next, fn), next++),
    cancel: (id) => void queue.delete(id),
    now: () => now,
    tick(n = 1) {
      for (let i = 0; i < n; i++) {
        now += 16;
        const due = [...queue.values()];
        queue.clear();
        due.forEach((fn) => fn(now));
      }
    },
  };
}

const settle = (f: ReturnType<typeof frames>) => f.tick(Math.ceil(GLIDE_MS / 16) + 2);

describe('find glide', () => {
  it('ends where it was aimed, within the scroll range', () => {
    for (const [from, dy, end] of [
      [0, 5_000, 5_000],
      [200, -300, 0],
      [0, 50_000, 19_300],
    ]) {
      const c = container();
      const f = frames();
      c.scrollTop = from;
      glideBy(c, dy, 0, f);
      f.tick();
      expect(c.scrollTop).not.toBe(end);
      settle(f);
      expect(c.scrollTop).toBe(end);
    }
  });

  it('a glide started during another aims from where the view is, not where the first was going', () => {
    const c = container();
    const f = frames();
    c.scrollTop = 12_000;
    glideBy(c, -12_000, 0, f);
    f.tick(3);
    const midway = c.scrollTop;
    expect(midway).toBeGreaterThan(0);
    expect(midway).toBeLessThan(12_000);
    glideBy(c, 13_000 - midway, 0, f);
    settle(f);
    expect(c.scrollTop).toBe(13_000);
  });

  it('a page jump or the user’s own scrolling stops it where it is', () => {
    for (const interrupt of ['jump', 'wheel', 'pointerdown', 'keydown']) {
      const c = container();
      const f = frames();
      glideBy(c, 12_000, 0, f);
      f.tick(2);
      if (interrupt === 'jump') {
        stopGlide(c);
        c.scrollTop = 9_371;
      } else c.fire(interrupt);
      const held = c.scrollTop;
      settle(f);
      expect(c.scrollTop, interrupt).toBe(held);
    }
  });
});
