import { useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { Maximize2, ZoomIn, ZoomOut } from 'lucide-react';
import { base64ToBytes } from '../../bridge';
import { clampScale, fitWidthScale, PdfPages, usePdfViewer, type PdfViewer } from '../../reader/viewer';

/** The bytes of a "data:" URL (the text after the first ","), or null when they cannot be decoded. */
export function pdfBytesFromDataUrl(url: string | undefined | null): Uint8Array | null {
  if (!url) return null;
  const comma = url.indexOf(',');
  try {
    return base64ToBytes(comma < 0 ? url : url.slice(comma + 1));
  } catch {
    return null;
  }
}

/**
 * Until the user picks a zoom, the page is shown at actual size, or fitted to the pane's width when
 * actual size would run off it (the pane beside the source is narrower than a page), and follows
 * the pane as it is resized. Any scale this did not set itself is the user's and is left alone.
 */
function useFitToPane(viewer: PdfViewer) {
  const { scale, sizes, scrollRef, scaleTo } = viewer;
  const following = useRef(true);
  // Scales asked for here and not reached yet.
  const asked = useRef(new Set<number>());
  const scaleNow = useRef(scale);
  scaleNow.current = scale;
  const widest = sizes.reduce((w, s) => Math.max(w, s.width), 0);
  const widestNow = useRef(widest);
  widestNow.current = widest;

  const lastScale = useRef(scale);
  useLayoutEffect(() => {
    if (scale === lastScale.current) return;
    lastScale.current = scale;
    if (!asked.current.delete(scale)) following.current = false;
  }, [scale]);

  // Growing waits for a new document or a resized pane: a scrollbar that comes and goes with the
  // page's height must not make the page grow and shrink in turn.
  const refit = (grow: boolean) => {
    const container = scrollRef.current;
    if (!following.current || !container) return;
    const fit = fitWidthScale(widestNow.current, container.clientWidth);
    if (fit === null) return;
    const target = clampScale(Math.min(1, fit));
    const current = scaleNow.current;
    if (target < current || (grow && target > current)) {
      asked.current.add(target);
      scaleTo(target);
    }
  };
  const refitNow = useRef(refit);
  refitNow.current = refit;

  // Before the first paint of a document's pages, so a page too wide is never shown cut off.
  useLayoutEffect(() => refitNow.current(true), [widest]);

  useEffect(() => {
    const container = scrollRef.current;
    if (!container || typeof ResizeObserver === 'undefined') return;
    let paneWidth = container.offsetWidth;
    const observer = new ResizeObserver(() => {
      const width = container.offsetWidth;
      refitNow.current(width !== paneWidth);
      paneWidth = width;
    });
    observer.observe(container);
    return () => observer.disconnect();
  }, [scrollRef]);
}

export function CompiledPdfPreview({ dataUrl, onReverseSync }: { dataUrl: string; onReverseSync: (page: number, x: number, y: number) => void }) {
  const data = useMemo(() => pdfBytesFromDataUrl(dataUrl), [dataUrl]);
  const viewer = usePdfViewer({ kind: 'bytes', data, title: 'Compiled PDF' });
  useFitToPane(viewer);
  return (
    <div className="ws-pdf" data-testid="compiled-pdf" data-pages={viewer.pages.length}>
      {viewer.error ? (
        <div className="ws-side-empty" role="alert">
          Couldn’t render the PDF: {viewer.error}
        </div>
      ) : (
        !viewer.ready && data && <div className="ws-side-empty">Rendering…</div>
      )}
      <PdfPages viewer={viewer} label="Compiled PDF" onPageDoubleClick={onReverseSync} />
      {viewer.ready && (
        <div className="ws-pdf-zoom">
          <button type="button" className="kit-icon-button" aria-label="Zoom out" title="Zoom out" onClick={() => viewer.zoom(-1)}>
            <ZoomOut size={14} />
          </button>
          <button type="button" className="kit-icon-button" aria-label="Zoom in" title="Zoom in" onClick={() => viewer.zoom(1)}>
            <ZoomIn size={14} />
          </button>
          <button type="button" className="kit-icon-button" aria-label="Fit" title="Fit to width" onClick={viewer.fitWidth}>
            <Maximize2 size={14} />
          </button>
        </div>
      )}
    </div>
  );
}
