// How much of the network a frame makes: a fixed slice of the frame's time, and quotas that follow
// what making things cost the last frame that made some.

/** Main-thread time a frame may spend making nodes and labels; the rest waits for the next frame. */
export const BUILD_BUDGET_MS = 6;
/**
 * What making discs or labels may cost a frame. Much of their cost comes when they are first drawn
 * (text laid out, vertices packed and uploaded), so how many the next frame makes follows what the
 * last one spent making them and how much longer its render took for them (`makingCost`).
 */
const FRAME_TARGET_MS = 12;

/**
 * What making new discs and labels cost a frame: the time spent making them, and how much longer
 * the frame's render took than the last frame's, where their first drawing shows. Rendering what
 * was already there is not theirs: counted in, a large network's render alone (tens of
 * milliseconds with a software rasteriser) held the quotas at their least, one label a frame.
 */
export function makingCost(makingMs: number, renderMs: number, lastRenderMs: number): number {
  return makingMs + Math.max(0, renderMs - lastRenderMs);
}

export interface QuotaBounds {
  start: number;
  min: number;
  max: number;
}

export const DISC_QUOTA: QuotaBounds = { start: 400, min: 25, max: 20000 };
export const LABEL_QUOTA: QuotaBounds = { start: 10, min: 1, max: 400 };

/** Halves `quota` after a frame whose making things cost too much (`spent`), doubles it after a cheap one. */
export function adjustQuota(quota: number, spent: number, bounds: QuotaBounds): number {
  const factor = spent > FRAME_TARGET_MS ? 0.5 : spent < FRAME_TARGET_MS / 2 ? 2 : 1;
  return Math.round(Math.min(bounds.max, Math.max(bounds.min, quota * factor)));
}
