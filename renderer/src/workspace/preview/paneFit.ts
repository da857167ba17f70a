import { clampScale, estimatedSizes, fitWidthScale, pageLayout, type PageSize } from '../../reader/viewer';

/** The scale the pane shows pages at until the user zooms: the widest fitted to `width`, never above actual size. */
export function paneFit(widest: number, width: number): number | null {
  const fit = fitWidthScale(widest, width);
  return fit === null ? null : clampScale(Math.min(1, fit));
}

/** The empty pane a new document opens in: its inner size, and the width a vertical scrollbar takes. */
export interface EmptyPane {
  width: number;
  height: number;
  scrollbar: number;
}

/**
 * The scale a new document opens at, before any of it is laid out: fitted to the width its pages
 * will leave, which is less the scrollbar when they run past the pane's height. Fitted to the
 * full width otherwise, the first layout would bring the scrollbar and a second drawing with it.
 */
export function openingFit(first: PageSize, pageCount: number, pane: EmptyPane): number | null {
  const full = paneFit(first.width, pane.width);
  if (full === null || pane.scrollbar <= 0) return full;
  const overflows = pageLayout(estimatedSizes([first], pageCount), full).height > pane.height;
  return overflows ? paneFit(first.width, pane.width - pane.scrollbar) : full;
}

/** The scroll area's inner size without a scrollbar and the width one takes, measured by forcing each in turn. */
export function measureEmptyPane(container: HTMLElement): EmptyPane {
  const overflow = container.style.overflowY;
  container.style.overflowY = 'hidden';
  const width = container.clientWidth;
  const height = container.clientHeight;
  container.style.overflowY = 'scroll';
  const scrollbar = width - container.clientWidth;
  container.style.overflowY = overflow;
  return { width, height, scrollbar };
}
