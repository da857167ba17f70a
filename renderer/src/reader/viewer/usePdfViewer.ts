import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { errorText } from '../../bridge';
import { afterTextQuiet, forgetText } from '../text/textLocation';
import { stopGlide } from './glide';
import { takeFileHead } from './fileHead';
import { openPdf, openPdfByRanges, warmPdfJs, type PdfDocument, type PdfLoadingTask, type PdfPage } from './pdfjs';
import { destroyTask, readPages, sourceCapabilities, type LiveDocument, type PdfSource } from './source';
import { estimatedSizes, pageIndexAt, pageLayout, type PageLayout, type PageSize } from './layout';
import { drawAhead } from './ReaderPage';
import { clampScale, fitWidthScale, stepScale, WheelZoom } from './zoom';

export const IDLE_RELEASE_MS = 30_000;

export interface PdfViewer {
  /** The pages read so far, in order: the first alone until the others have been read. */
  pages: PdfPage[];
  pageCount: number;
  /** Every page's size in points at scale 1; a page not read yet has the first page's. */
  sizes: readonly PageSize[];
  error: string | null;
  ready: boolean;
  /**
   * Page 1 is on screen (drawn, or given up on), or the load failed: what the reader shows around
   * the pages, and asks the engine and the host for, waits for it so that it does not compete with
   * page 1's reads and drawing.
   */
  opened: boolean;
  scale: number;
  currentPage: number;
  capabilities: { annotations: boolean };
  /** The source whose pages are on screen (for a growing source, the newest version shown so far). */
  shown: PdfSource | null;
  scrollRef: React.RefObject<HTMLDivElement | null>;
  contentRef: React.RefObject<HTMLDivElement | null>;
  /** Where every page box sits at the current scale. */
  layout: PageLayout;
  /**
   * The wrapper element of page `n` (1-based) while it is mounted: only pages near the view are.
   * For another page, scroll to `layout.tops[n - 1]` first.
   */
  pageElement: (n: number) => HTMLElement | null;
  zoom: (direction: 1 | -1) => void;
  fitWidth: () => void;
  /** Sets the scale (kept within the zoom limits), keeping the place at the view's centre. */
  scaleTo: (scale: number) => void;
  scrollToPage: (page: number) => void;
  setCurrentPage: (page: number) => void;
  /** Told by the pages once page `n` is drawn, could not be drawn, or left the view before it was. */
  pageSettled: (n: number) => void;
}

/**
 * Opens a source with pdf.js: bytes as they are; a stored file by ranges read through the host,
 * so that a large file's first page does not wait for the whole file.
 */
async function openSource(source: PdfSource): Promise<PdfLoadingTask> {
  if (source.kind === 'bytes') return openPdf(source.data ?? new Uint8Array());
  // pdf.js is started while the file's first pieces travel.
  const [{ size, first, read }] = await Promise.all([takeFileHead(source.path), warmPdfJs()]);
  return openPdfByRanges(size, first, read);
}

/** A page's size in points at scale 1. */
function pageSize(page: PdfPage): PageSize {
  const { width, height } = page.getViewport({ scale: 1 });
  return { width, height };
}

/** Resolves once the next frame has been drawn (at once where there are no frames). */
const afterNextPaint = () =>
  new Promise<void>((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => setTimeout(resolve, 0)) : resolve()));

// What identifies a load: a file by its path, bytes by the buffer itself.
const sourceKey = (source: PdfSource) => (source.kind === 'file' ? `file:${source.path}` : source.data);

interface ViewAnchor {
  page: number;
  /** Share of the page's height and of the content's width at the view's centre. */
  fy: number;
  fx: number;
  /** Kept at the end of the content rather than at the page (see `keepPlace`). */
  atEnd?: boolean;
}

/** The page under the view's centre (the one above it in a gap) and where in it the centre falls. */
export function centreAnchor(container: HTMLElement, layout: PageLayout): ViewAnchor | null {
  const cy = container.scrollTop + container.clientHeight / 2;
  const i = pageIndexAt(layout, cy);
  if (i < 0) return null;
  const top = layout.tops[i];
  const height = layout.heights[i];
  const fy = height > 0 ? Math.min(1, Math.max(0, (cy - top) / height)) : 0;
  const fx = container.scrollWidth > 0 ? (container.scrollLeft + container.clientWidth / 2) / container.scrollWidth : 0.5;
  return { page: i + 1, fy, fx };
}

function restoreAnchor(container: HTMLElement, layout: PageLayout, anchor: ViewAnchor) {
  const i = anchor.page - 1;
  if (i >= layout.tops.length) return;
  container.scrollTop = anchor.atEnd ? container.scrollHeight : layout.tops[i] + anchor.fy * layout.heights[i] - container.clientHeight / 2;
  container.scrollLeft = anchor.fx * container.scrollWidth - container.clientWidth / 2;
}

export interface PdfViewerOptions {
  /**
   * The scale a new document (not a newer version of a growing one) is first drawn at, given its
   * first page's size in points and its page count, asked before anything of it is drawn; null
   * keeps the scale the view has.
   */
  openScale?: (first: PageSize, pageCount: number) => number | null;
}

/** Loads a PDF source with pdf.js and holds the reader's view state: pages, scale, current page. */
export function usePdfViewer(source: PdfSource, options: PdfViewerOptions = {}): PdfViewer {
  const [pages, setPages] = useState<PdfPage[]>([]);
  const [pageCount, setPageCount] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [firstShown, setFirstShown] = useState(false);
  const [scale, setScale] = useState(1);
  const [currentPage, setCurrentPage] = useState(1);
  const [shown, setShown] = useState<{ source: PdfSource; entry: LiveDocument } | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const pendingPage = useRef<number | null>(null);
  const pageCountRef = useRef(0);
  pageCountRef.current = pageCount;
  const scaleRef = useRef(scale);
  scaleRef.current = scale;
  // Versions of a growing document opened and not yet destroyed, oldest first.
  const liveDocs = useRef<LiveDocument[]>([]);
  const sourceRef = useRef(source);
  sourceRef.current = source;
  const openScaleRef = useRef(options.openScale);
  openScaleRef.current = options.openScale;
  // Resolves the wait of the load under way for its first page to settle.
  const firstSettled = useRef<(() => void) | null>(null);
  const pageSettled = useCallback((n: number) => {
    if (n === 1) firstSettled.current?.();
  }, []);
  // Page sizes are read once per list: a long document has thousands. Every page has its box from
  // the first page on, so that a key or the wheel has the whole document to move through.
  const readSizes = useMemo(() => pages.map(pageSize), [pages]);
  const sizes = useMemo(() => estimatedSizes(readSizes, pageCount), [readSizes, pageCount]);
  const layout = useMemo(() => pageLayout(sizes, scale), [sizes, scale]);
  const layoutRef = useRef(layout);
  layoutRef.current = layout;
  const key = sourceKey(source);
  const growing = source.kind === 'bytes' && source.growing === true;

  useEffect(() => {
    const current = sourceRef.current;
    if (!growing) {
      setPages([]);
      setPageCount(0);
      setShown(null);
      setFirstShown(false);
    }
    setError(null);
    if (current.kind === 'bytes' && (!current.data || current.data.length === 0)) return;
    let live = true;
    let dropDrawing = () => {};
    const entry: LiveDocument = { task: null, doc: null, shown: false };
    if (growing) liveDocs.current.push(entry);
    (async () => {
      entry.task = await openSource(current);
      if (!live) return destroyTask(entry);
      const doc = await entry.task.promise;
      if (!live) return;
      entry.doc = doc;
      const fetchRest = () => readPages(doc, 2, () => live);
      const first = await doc.getPage(1);
      if (!live) return;
      if (growing) {
        // A newer version replaces the shown one in a single step: no shorter list in between,
        // so the view keeps its place and scale.
        const rest = await fetchRest();
        if (!rest || !live) return;
        // The first version opens at the scale asked for; a newer one keeps the view's.
        if (!liveDocs.current.some((e) => e !== entry && e.shown)) openingScale(first, doc.numPages);
        show(doc.numPages, [first, ...rest]);
        setFirstShown(true);
        return;
      }
      // The other pages are asked for once the first page is on screen (or the view has moved on
      // from it): asked for sooner, their ranges and the worker's time go ahead of what the first
      // page needs to be drawn. Their boxes are laid out at once, at the first page's size, so
      // that the view can move through them meanwhile. A reader opened out of sight (a tab not
      // shown yet) reads them once it is shown and its first page drawn.
      const settled = new Promise<void>((resolve) => (firstSettled.current = resolve));
      const drawScale = openingScale(first, doc.numPages);
      // Drawn while React lays the page out, not after: the page's drawing takes it when it mounts.
      dropDrawing = drawAhead(first, drawScale);
      show(doc.numPages, [first]);
      await settled;
      // A frame first, so the drawing reaches the screen before the other pages' work begins.
      await afterNextPaint();
      if (!live) return;
      setFirstShown(true);
      const rest = await fetchRest();
      if (rest && live) keepPlace(() => setPages([first, ...rest]));
    })().catch((e) => {
      if (live) setError(errorText(e));
    });
    // The scale asked for a new document, set with its pages in one render: a drawing at the old
    // scale first would be thrown away.
    function openingScale(first: PdfPage, count: number) {
      const opening = openScaleRef.current?.(pageSize(first), count);
      const scale = opening == null ? scaleRef.current : clampScale(opening);
      if (scale !== scaleRef.current) setScale(scale);
      return scale;
    }
    function show(count: number, list: PdfPage[]) {
      entry.shown = true;
      setPageCount(count);
      setPages(list);
      setShown({ source: current, entry });
    }
    return () => {
      live = false;
      dropDrawing();
      // A version that never reached the screen is of no use once a newer one is on its way.
      if (!growing || !entry.shown) {
        destroyTask(entry);
        liveDocs.current = liveDocs.current.filter((e) => e !== entry);
      }
    };
  }, [key, growing]);

  // Older versions of a growing document go only once a newer one's pages are on screen.
  useEffect(() => {
    if (!shown) return;
    const at = liveDocs.current.indexOf(shown.entry);
    if (at <= 0) return;
    liveDocs.current.slice(0, at).forEach(destroyTask);
    liveDocs.current = liveDocs.current.slice(at);
  }, [shown]);
  useEffect(
    () => () => {
      liveDocs.current.forEach(destroyTask);
      liveDocs.current = [];
    },
    [],
  );

  const pageElement = useCallback((n: number) => scrollRef.current?.querySelector<HTMLElement>(`[data-page-wrapper="${n}"]`) ?? null, []);

  const scrollToPage = useCallback(
    (page: number) => {
      const count = pageCountRef.current;
      const n = count > 0 ? Math.min(count, Math.max(1, Math.round(page))) : page;
      const top = layoutRef.current.tops[n - 1];
      const container = scrollRef.current;
      if (top === undefined || !container) {
        pendingPage.current = n;
        return;
      }
      pendingPage.current = null;
      // A find match still gliding into view must not carry the view off the page asked for.
      stopGlide(container);
      container.scrollTop = top;
    },
    [],
  );

  useEffect(() => {
    if (pendingPage.current != null) scrollToPage(pendingPage.current);
  }, [pages, pageCount, scrollToPage]);

  // The buttons, the keys and Fit keep the page and the point under the view's centre where they
  // are, and so do the real sizes of pages laid out at an estimated one: the place is taken as a
  // page and a share of it, since page gaps do not scale.
  const anchor = useRef<ViewAnchor | null>(null);
  // A view at the end (End pressed) stays there, wherever the page under its centre moves to.
  // Committed at once: a key pressed meanwhile would move the view away from the place taken.
  const keepPlace = (update: () => void) => {
    const container = scrollRef.current;
    if (container && anchor.current === null) {
      const place = centreAnchor(container, layoutRef.current);
      const atEnd = container.scrollTop + container.clientHeight >= container.scrollHeight - 1;
      anchor.current = place && { ...place, atEnd };
    }
    flushSync(update);
  };
  const rescale = useCallback(
    (next: (s: number) => number) => {
      const container = scrollRef.current;
      // A glide still under way would undo the anchoring.
      if (container) stopGlide(container);
      if (container && anchor.current === null) anchor.current = centreAnchor(container, layoutRef.current);
      setScale((s) => {
        const n = next(s);
        if (n === s) anchor.current = null;
        return n;
      });
    },
    [],
  );
  useLayoutEffect(() => {
    const place = anchor.current;
    const container = scrollRef.current;
    anchor.current = null;
    if (place && container) restoreAnchor(container, layout, place);
  }, [layout]);
  const zoom = useCallback((direction: 1 | -1) => rescale((s) => stepScale(s, direction)), [rescale]);
  const fitWidth = useCallback(() => {
    const widest = sizes.reduce((w, s) => Math.max(w, s.width), 0);
    const fitted = fitWidthScale(widest, scrollRef.current?.clientWidth ?? 0);
    if (fitted !== null) rescale(() => fitted);
  }, [sizes, rescale]);
  const scaleTo = useCallback((next: number) => rescale(() => clampScale(next)), [rescale]);

  const ready = pages.length > 0;
  const opened = (ready && firstShown) || error !== null;

  // Ctrl/Cmd with = + - 0 while the pages are under the pointer or hold the focus. Whether they
  // are under it is asked at the key: a flag kept from enter/leave events was lost each time a
  // zoom renewed this listener, the pointer still inside, so only the first key zoomed.
  useEffect(() => {
    const container = scrollRef.current;
    if (!container) return;
    const key = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || !(container.matches(':hover') || container.contains(document.activeElement))) return;
      if (event.key === '=' || event.key === '+') zoom(1);
      else if (event.key === '-') zoom(-1);
      else if (event.key === '0') fitWidth();
      else return;
      event.preventDefault();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [zoom, fitWidth, ready]);

  // Control/Command + wheel or pinch: a transform during the gesture, one layout at its end.
  const wheel = useRef<WheelZoom | null>(null);
  useEffect(() => {
    const container = scrollRef.current;
    const content = contentRef.current;
    if (!container || !content) return;
    const gesture = new WheelZoom({ container, content, scale: () => scaleRef.current, commit: (s) => setScale(clampScale(s)) });
    wheel.current = gesture;
    container.addEventListener('wheel', gesture.onWheel, { passive: false });
    return () => {
      container.removeEventListener('wheel', gesture.onWheel);
      gesture.dispose();
      wheel.current = null;
    };
  }, [ready]);
  useLayoutEffect(() => wheel.current?.settle(), [scale]);

  // The renderer's caches are released after a while without zooming, scrolling or new pages.
  const shownDoc = shown?.entry;
  useEffect(
    // A find still reading the text keeps the caches: dropping them would only make it read again.
    () =>
      afterTextQuiet(IDLE_RELEASE_MS, () => {
        const doc: PdfDocument | null = shownDoc?.doc ?? null;
        // pdf.js refuses while a page is being drawn; said in the log, the caches stay until the next idle spell.
        void doc?.cleanup().catch((error: unknown) => console.warn('[reader] the idle release was refused', error));
        // The text a find read of every page is the bulk of what a long document holds.
        forgetText(pages);
      }),
    [scale, currentPage, pages, shownDoc],
  );

  const capabilities = useMemo(() => sourceCapabilities(source), [source.paperId]); // eslint-disable-line react-hooks/exhaustive-deps

  return {
    pages,
    pageCount,
    sizes,
    error,
    ready,
    opened,
    scale,
    currentPage,
    capabilities,
    shown: shown?.source ?? null,
    scrollRef,
    contentRef,
    layout,
    pageElement,
    zoom,
    fitWidth,
    scaleTo,
    scrollToPage,
    setCurrentPage,
    pageSettled,
  };
}
