// How much of the network a frame makes: a fixed slice of the frame's time, and quotas that follow
// how long the last frame that made something took.

/** Main-thread time a frame may spend making nodes and labels; the rest waits for the next frame. */
export const BUILD_BUDGET_MS = 6;
/**
 * What a frame that makes discs or labels may take in all. Much of their cost comes when they are
 * first drawn (text laid out, vertices packed and uploaded), so how many the next frame makes
 * follows how long the last one took.
 */
const FRAME_TARGET_MS = 12;

export interface QuotaBounds {
  start: number;
  min: number;
  max: number;
}

export const DISC_QUOTA: QuotaBounds = { start: 400, min: 25, max: 20000 };
export const LABEL_QUOTA: QuotaBounds = { start: 10, min: 1, max: 400 };

/** Halves `quota` after a frame that took too long making things, doubles it after a quick one. */
export function adjustQuota(quota: number, spent: number, bounds: QuotaBounds): number {
  const factor = spent > FRAME_TARGET_MS ? 0.5 : spent < FRAME_TARGET_MS / 2 ? 2 : 1;
  return Math.round(Math.min(bounds.max, Math.max(bounds.min, quota * factor)));
}
