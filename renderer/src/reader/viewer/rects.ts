import type { PdfRect } from '../target';

/** A rectangle in CSS pixels inside a page box. */
export interface BoxRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const isBottomLeft = (rect: PdfRect) => rect.coord_origin === 'BOTTOMLEFT';

/** The same rectangle measured from the page's top edge; `pageHeight` in points at scale 1. */
export function toTopLeft(rect: PdfRect, pageHeight: number): PdfRect {
  if (!isBottomLeft(rect)) return { ...rect, coord_origin: 'TOPLEFT' };
  return { l: rect.l, t: pageHeight - rect.b, r: rect.r, b: pageHeight - rect.t, coord_origin: 'TOPLEFT' };
}

/** Where a rectangle lies on a page drawn at `scale`; `pageHeight` in points at scale 1. */
export function placeRect(rect: PdfRect, scale: number, pageHeight: number): BoxRect {
  const top = isBottomLeft(rect) ? (pageHeight - rect.b) * scale : rect.t * scale;
  return { left: rect.l * scale, top, width: (rect.r - rect.l) * scale, height: (rect.b - rect.t) * scale };
}

/** Whether a point (page points, from the top-left corner) lies in a rectangle. */
export function rectContains(rect: PdfRect, pageHeight: number, x: number, y: number): boolean {
  const r = toTopLeft(rect, pageHeight);
  return x >= r.l && x <= r.r && y >= r.t && y <= r.b;
}
