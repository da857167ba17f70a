import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { Maximize2, ZoomIn, ZoomOut } from 'lucide-react';
import { base64ToBytes } from '../../bridge';
import { PdfPages, usePdfViewer, type PageSize, type PdfViewer } from '../../reader/viewer';
import { measureEmptyPane, openingFit, paneFit } from './paneFit';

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

/** What fitting the pane keeps across renders, shared by the viewer's `openScale` and the hook that follows the pane. */
interface PaneFit {
  /** False once the user has picked a zoom. */
  following: boolean;
  /** Scales asked for here and not reached yet. */
  asked: Set<number>;
  /** The viewer's scale at its last render. */
  scale: number;
  scrollRef: React.RefObject<HTMLDivElement | null> | null;
}

/**
 * The viewer's `openScale` while the pane is fitted: a new document is drawn at the fitted scale
 * from its first drawing rather than at the old scale and then again.
 */
function useOpeningFit() {
  const fit = useRef<PaneFit>({ following: true, asked: new Set(), scale: 1, scrollRef: null }).current;
  const openScale = useCallback(
    (first: PageSize, pageCount: number) => {
      const container = fit.scrollRef?.current;
      if (!fit.following || !container) return null;
      const target = openingFit(first, pageCount, measureEmptyPane(container));
      if (target !== null && target !== fit.scale) fit.asked.add(target);
      return target;
    },
    [fit],
  );
  return { fit, openScale };
}

/**
 * Until the user picks a zoom, the page is shown at actual size, or fitted to the pane's width when
 * actual size would run off it (the pane beside the source is narrower than a page), and follows
 * the pane as it is resized. Any scale this did not set itself is the user's and is left alone.
 */
function useFitToPane(viewer: PdfViewer, fit: PaneFit) {
  const { scale, sizes, scrollRef, scaleTo } = viewer;
  fit.scale = scale;
  fit.scrollRef = scrollRef;
  const widest = sizes.reduce((w, s) => Math.max(w, s.width), 0);
  const widestNow = useRef(widest);
  widestNow.current = widest;

  const lastScale = useRef(scale);
  useLayoutEffect(() => {
    if (scale === lastScale.current) return;
    lastScale.current = scale;
    if (!fit.asked.delete(scale)) fit.following = false;
  }, [scale, fit]);

  // Growing waits for a new document or a resized pane: a scrollbar that comes and goes with the
  // page's height must not make the page grow and shrink in turn.
  const refit = (grow: boolean) => {
    const container = scrollRef.current;
    if (!fit.following || !container) return;
    const target = paneFit(widestNow.current, container.clientWidth);
    if (target === null) return;
    const current = fit.scale;
    if (target < current || (grow && target > current)) {
      fit.asked.add(target);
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
  const { fit, openScale } = useOpeningFit();
  // Each compile is a newer version of one document: its pages replace the shown ones where the
  // reader left them, rather than sending the view back to the first page.
  const viewer = usePdfViewer({ kind: 'bytes', data, growing: true, title: 'Compiled PDF' }, { openScale });
  useFitToPane(viewer, fit);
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
