import { useEffect, useMemo, type HTMLAttributes } from 'react';
import { SharedObserver } from './observers';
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
  const near = useMemo(() => new SharedObserver(() => scrollRef.current, { rootMargin: NEAR_MARGIN }), [scrollRef]);
  useEffect(() => () => near.disconnect(), [near]);

  // The current page is the last one reported at least 40 % visible.
  useEffect(() => {
    const root = scrollRef.current;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        let last: number | null = null;
        for (const entry of entries) if (entry.isIntersecting) last = Number((entry.target as HTMLElement).dataset.pageWrapper);
        if (last) setCurrentPage(last);
      },
      { root, threshold: CURRENT_PAGE_SHARE },
    );
    root.querySelectorAll('[data-page-wrapper]').forEach((el) => observer.observe(el));
    return () => observer.disconnect();
  }, [pages, scrollRef, setCurrentPage]);

  return (
    <div {...scrollProps} ref={scrollRef} className="pdfv-scroll" aria-label={label} tabIndex={0}>
      <div ref={contentRef} className="pdfv-content">
        {pages.map((page, i) => (
          <ReaderPage key={i} page={page} number={i + 1} scale={scale} near={near} underlay={underlay} overlay={overlay} onDoubleClick={onPageDoubleClick} />
        ))}
      </div>
    </div>
  );
}
