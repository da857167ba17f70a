// Where each page box sits in the scroll content, computed from the pages' sizes: only the pages
// near the view are mounted, so the place of any other page is known from here, not from the DOM.

export const PAGE_GAP = 12;
export const CONTENT_PADDING = 16;

export interface PageSize {
  width: number;
  height: number;
}

export interface PageLayout {
  /** Top of each page box in the content, in pixels; page n is at index n - 1. */
  tops: number[];
  /** Height of each page box in pixels. */
  heights: number[];
  /** Width and height of the content, padding included. */
  width: number;
  height: number;
}

/**
 * The sizes of a document's `count` pages when only the first `read.length` have been read: a page
 * not read yet is taken to be the size of the first, so every page has its box from the start.
 */
export function estimatedSizes(read: readonly PageSize[], count: number): readonly PageSize[] {
  if (read.length === 0 || count <= read.length) return read;
  return read.concat(Array.from({ length: count - read.length }, () => read[0]));
}

/** The boxes of pages of `sizes` (points at scale 1) drawn at `scale`, stacked with gaps between them. */
export function pageLayout(sizes: readonly PageSize[], scale: number): PageLayout {
  const tops: number[] = [];
  const heights: number[] = [];
  let y = CONTENT_PADDING;
  let widest = 0;
  for (const size of sizes) {
    const h = size.height * scale;
    tops.push(y);
    heights.push(h);
    y += h + PAGE_GAP;
    widest = Math.max(widest, size.width * scale);
  }
  const height = sizes.length === 0 ? 0 : y - PAGE_GAP + CONTENT_PADDING;
  return { tops, heights, width: widest + 2 * CONTENT_PADDING, height };
}

/** The index of the last page whose top is at or above `y` (the first page above them all); -1 when there are none. */
export function pageIndexAt(layout: PageLayout, y: number): number {
  const { tops } = layout;
  if (tops.length === 0) return -1;
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
