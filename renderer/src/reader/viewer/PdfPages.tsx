import { useEffect, useMemo, type HTMLAttributes } from 'react';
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
  scrollProps?: Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'children'>;
}

/** The stacked pages of a document in their scroll container, each drawn only while near the visible area. */
export function PdfPages({ viewer, label, onPageDoubleClick, underlay, overlay, scrollProps }: PdfPagesProps) {
  const { pages, scale, scrollRef, contentRef, setCurrentPage, pageSettled } = viewer;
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

  return (
    <div {...scrollProps} ref={scrollRef} className="pdfv-scroll" aria-label={label} tabIndex={0}>
      <div ref={contentRef} className="pdfv-content">
        {pages.map((page, i) => (
          <ReaderPage key={i} page={page} number={i + 1} alone={pages.length === 1} scale={scale} shared={shared} onCurrent={setCurrentPage} underlay={underlay} overlay={overlay} onDoubleClick={onPageDoubleClick} />
        ))}
      </div>
    </div>
  );
}
