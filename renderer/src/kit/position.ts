export type Side = 'top' | 'bottom' | 'left' | 'right';

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

const GAP = 4;
const MARGIN = 8;
const OPPOSITE: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

const clamp = (value: number, min: number, max: number) => Math.max(min, Math.min(value, Math.max(min, max)));

function place(side: Side, anchor: Rect, tip: { width: number; height: number }) {
  switch (side) {
    case 'top':
      return { left: anchor.left + (anchor.width - tip.width) / 2, top: anchor.top - GAP - tip.height };
    case 'bottom':
      return { left: anchor.left + (anchor.width - tip.width) / 2, top: anchor.top + anchor.height + GAP };
    case 'left':
      return { left: anchor.left - GAP - tip.width, top: anchor.top + (anchor.height - tip.height) / 2 };
    case 'right':
      return { left: anchor.left + anchor.width + GAP, top: anchor.top + (anchor.height - tip.height) / 2 };
  }
}

/**
 * Where a tooltip goes: the preferred side 4 px off the anchor, flipped when it would leave the
 * window, centred on the other axis and kept 8 px inside the window.
 */
export function tooltipPosition(
  side: Side,
  anchor: Rect,
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { side: Side; left: number; top: number } {
  let chosen = side;
  const first = place(side, anchor, tip);
  const outward = side === 'top' ? first.top < 0 : side === 'bottom' ? first.top + tip.height > view.height : side === 'left' ? first.left < 0 : first.left + tip.width > view.width;
  if (outward) chosen = OPPOSITE[side];
  const at = place(chosen, anchor, tip);
  return {
    side: chosen,
    left: clamp(at.left, MARGIN, view.width - tip.width - MARGIN),
    top: clamp(at.top, MARGIN, view.height - tip.height - MARGIN),
  };
}

/** Fixed placement of a popover opened at a point. */
export function popoverPointStyle(
  point: { x: number; y: number },
  placement: 'below' | 'above',
  width: number,
  estHeight: number,
  view: { width: number; height: number },
): { left: number; top?: number; bottom?: number } {
  const left = Math.min(point.x, view.width - width - MARGIN);
  if (placement === 'above') return { left, bottom: Math.max(MARGIN, view.height - point.y + GAP) };
  return { left, top: Math.min(point.y, view.height - estHeight - MARGIN) };
}
