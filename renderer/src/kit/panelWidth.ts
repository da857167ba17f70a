export type PanelSide = 'left' | 'right';

export interface PanelLimits {
  initial: number;
  min: number;
  max: number;
}

export const PANEL_LIMITS: Record<PanelSide, PanelLimits> = {
  left: { initial: 240, min: 200, max: 360 },
  right: { initial: 320, min: 260, max: 440 },
};

export const PANEL_RESERVE = 280;

/** The widest a panel may get: `reserve` pixels stay free for the centre, within [min, max]. */
export function largestPanelWidth(parentWidth: number, othersWidth: number, min: number, max: number, reserve = PANEL_RESERVE): number {
  if (!(parentWidth > 0)) return max;
  return Math.min(max, Math.max(min, parentWidth - othersWidth - reserve));
}

/** The width after a drag of `delta` pixels (pointer x now minus at the start). */
export function draggedPanelWidth(side: PanelSide, startWidth: number, delta: number, min: number, largest: number): number {
  const raw = side === 'left' ? startWidth + delta : startWidth - delta;
  return Math.min(largest, Math.max(min, raw));
}
