import { useEffect, useMemo, type HTMLAttributes } from 'react';
import { SharedObserver } from './observers';
import { RenderQueue } from './renderQueue';
import { ReaderPage, type PageLayers } from './ReaderPage';
import type { PdfViewer } from './usePdfViewer';
import './viewer.css';

export const NEAR_MARGIN = '600px 0px';
export const CURRENT_PAGE_SHARE = 0.4;

interface PdfPagesProps extends PageLayers {
  viewer: PdfViewer;
  label: string;
  onPageDoubleClick?: (page: number, x: number, y: number) => void;
  scrollProps?: Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'children'>;
}

/** The stacked pages of a document in their scroll container, each drawn only while near the visible area. */
export function PdfPages({ viewer, label, onPageDoubleClick, underlay, overlay, scrollProps }: PdfPagesProps) {
  const { pages, scale, scrollRef, contentRef, setCurrentPage } = viewer;
  // Near: within 600 pixels of the visible area. Current: the last page reported at least 40 %
  // visible; only near pages can be, so a page is watched for it only while near.
  const shared = useMemo(
    () => ({
      near: new SharedObserver(() => scrollRef.current, { rootMargin: NEAR_MARGIN }),
      current: new SharedObserver(() => scrollRef.current, { threshold: CURRENT_PAGE_SHARE }),
      queue: new RenderQueue(),
      root: () => scrollRef.current,
    }),
    [scrollRef],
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
          <ReaderPage key={i} page={page} number={i + 1} scale={scale} shared={shared} onCurrent={setCurrentPage} underlay={underlay} overlay={overlay} onDoubleClick={onPageDoubleClick} />
        ))}
      </div>
    </div>
  );
}
