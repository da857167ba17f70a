import { defaultRangeExtractor, observeElementOffset, observeElementRect, useVirtualizer, type Range, type Virtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useMemo, type HTMLAttributes } from 'react';
import { flushSync } from 'react-dom';
import { CONTENT_PADDING, PAGE_GAP } from './layout';
import { NEAR_PX, SharedObserver } from './observers';
import { RenderQueue } from './renderQueue';
import { ReaderPage, type PageLayers } from './ReaderPage';
import type { PdfViewer } from './usePdfViewer';
import './viewer.css';

export const NEAR_MARGIN = `${NEAR_PX}px 0px`;
// The current page is the one crossing a thin band at the middle of the view: a page taller than
// the view (high zoom) is never mostly visible, yet it is the page being read.
export const CURRENT_PAGE_BAND = '-49.5% 0px -49.5% 0px';

interface PdfPagesProps extends PageLayers {
  viewer: PdfViewer;
  label: string;
  onPageDoubleClick?: (page: number, x: number, y: number) => void;
  /** Pages mounted wherever the view is (the page of the find's active match, which scrolls itself into view); keep the array's identity while it holds the same pages. */
  keepMounted?: readonly number[];
  scrollProps?: Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'children'>;
}

/**
 * The stacked pages of a document in their scroll container. Only the pages within the drawing
 * margin of the visible area are mounted, each at its computed place; the rest is empty space of
 * the right height, so a long document costs little for the pages out of view.
 */
export function PdfPages({ viewer, label, onPageDoubleClick, underlay, overlay, keepMounted, scrollProps }: PdfPagesProps) {
  const { pages, sizes, scale, layout, scrollRef, contentRef, setCurrentPage, pageSettled } = viewer;
  // Near: within 600 pixels of the visible area. Current: the last page reported crossing the
  // middle of the view; only near pages can, so a page is watched for it only while near.
  const shared = useMemo(
    () => ({
      near: new SharedObserver(() => scrollRef.current, { rootMargin: NEAR_MARGIN }),
      current: new SharedObserver(() => scrollRef.current, { rootMargin: CURRENT_PAGE_BAND, threshold: 0 }),
      queue: new RenderQueue(),
      root: () => scrollRef.current,
      settled: pageSettled,
    }),
    [scrollRef, pageSettled],
  );
  useEffect(
    () => () => {
      shared.near.disconnect();
      shared.current.disconnect();
    },
    [shared],
  );

  const count = layout.tops.length;
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      for (const n of keepMounted ?? []) if (n >= 1 && n <= range.count && !indexes.includes(n - 1)) indexes.push(n - 1);
      return indexes.sort((a, b) => a - b);
    },
    [keepMounted],
  );
  const heights = layout.heights;
  // A new identity per layout makes the virtualizer take the new sizes in the same render.
  const getItemKey = useCallback((i: number) => i, [heights]); // eslint-disable-line react-hooks/exhaustive-deps
  const estimateSize = useCallback((i: number) => heights[i], [heights]);
  const rows = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    // The mounted pages are those within the drawing margin of the visible area: the virtualizer
    // is shown the view grown by the margin on both sides.
    observeElementRect: nearRect,
    observeElementOffset: nearOffset,
    overscan: 0,
    estimateSize,
    getItemKey,
    gap: PAGE_GAP,
    paddingStart: CONTENT_PADDING,
    paddingEnd: CONTENT_PADDING,
    rangeExtractor,
  });

  // A new layout (a zoom) is followed by the view's new place, set in the viewer's layout effects
  // after these: the mounted pages follow it before anything else runs, not at the next scroll event.
  useLayoutEffect(() => queueMicrotask(() => followScroll(scrollRef.current)), [layout, scrollRef]);

  return (
    <div {...scrollProps} ref={scrollRef} className="pdfv-scroll" aria-label={label} tabIndex={0}>
      <div ref={contentRef} className="pdfv-content" data-page-count={pages.length} style={{ width: layout.width, height: layout.height }}>
        {rows.getVirtualItems().map(({ index }) => (
          <ReaderPage key={index} page={pages[index]} size={sizes[index]} number={index + 1} alone={index === 0 && pages.length === 1} top={layout.tops[index]} scale={scale} shared={shared} onCurrent={setCurrentPage} underlay={underlay} overlay={overlay} onDoubleClick={onPageDoubleClick} />
        ))}
      </div>
    </div>
  );
}

const nearRect = (instance: Virtualizer<HTMLDivElement, Element>, cb: (rect: { width: number; height: number }) => void) =>
  observeElementRect(instance, ({ width, height }) => cb({ width, height: height + 2 * NEAR_PX }));
const offsetListeners = new WeakMap<Element, (offset: number, isScrolling: boolean) => void>();
function nearOffset(instance: Virtualizer<HTMLDivElement, Element>, cb: (offset: number, isScrolling: boolean) => void) {
  const element = instance.scrollElement;
  const listener = (offset: number, isScrolling: boolean) => cb(offset - NEAR_PX, isScrolling);
  if (element) offsetListeners.set(element, listener);
  const stop = observeElementOffset(instance, listener);
  return () => {
    if (element && offsetListeners.get(element) === listener) offsetListeners.delete(element);
    stop?.();
  };
}

/** Tells the virtualizer of the container's scroll offset now, and renders the pages it mounts. */
function followScroll(element: HTMLElement | null) {
  const listener = element && offsetListeners.get(element);
  if (listener) flushSync(() => listener(element.scrollTop, false));
}
