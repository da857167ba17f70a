import { memo, useEffect, useLayoutEffect, useRef, useState, type ComponentType } from 'react';
import { loadPdfJs, type PdfPage } from './pdfjs';
import { nearView, type SharedObserver } from './observers';
import type { PageSize } from './layout';
import { distanceFromView, type RenderQueue } from './renderQueue';

export const REDRAW_DELAY_MS = 120;
export const MAX_DRAW_RATIO = 2;

export const drawRatio = () => Math.min(window.devicePixelRatio || 1, MAX_DRAW_RATIO);

/** Renders `page` off-screen at `scale` times the drawing ratio; resolves to the canvas, or null when cancelled. */
export function renderOffscreen(page: PdfPage, scale: number, onTask: (cancel: () => void) => void): Promise<HTMLCanvasElement | null> {
  const viewport = page.getViewport({ scale });
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width);
  canvas.height = Math.floor(viewport.height);
  const context = canvas.getContext('2d');
  if (!context) return Promise.resolve(null);
  const task = page.render({ canvas, canvasContext: context, viewport });
  onTask(() => task.cancel());
  return task.promise.then(
    () => canvas,
    (error: unknown) => {
      release(canvas);
      throw error;
    },
  );
}

/**
 * Empties a canvas no longer needed: a dropped canvas keeps its pixels until the engine collects
 * it, and a full scroll through a long document drops thousands of page-sized ones.
 */
function release(canvas: HTMLCanvasElement) {
  canvas.width = 0;
  canvas.height = 0;
}

/** Copies a finished off-screen drawing into the visible canvas in one step, then empties the off-screen one. */
export function copyCanvas(from: HTMLCanvasElement, to: HTMLCanvasElement) {
  to.width = from.width;
  to.height = from.height;
  to.getContext('2d')?.drawImage(from, 0, 0);
  release(from);
}

/**
 * A document's first page drawn as soon as pdf.js hands it over, before React has laid out its
 * box: the page's own drawing takes it when it mounts at the same scale. Keyed by the page object.
 */
const drawnAhead = new WeakMap<PdfPage, { scale: number; drawing: Promise<HTMLCanvasElement | null>; cancel: () => void }>();

/** Starts drawing `page` off-screen at `scale`; the returned function drops the drawing if no page has taken it. */
export function drawAhead(page: PdfPage, scale: number): () => void {
  let cancel = () => {};
  const drawing = renderOffscreen(page, scale * drawRatio(), (c) => (cancel = c));
  const entry = { scale, drawing, cancel: () => cancel() };
  // The page that takes the drawing shows a failure itself; one failing before it is taken is logged.
  drawing.catch((error: unknown) => {
    if (drawnAhead.get(page) === entry) console.warn('[reader] the first page, drawn ahead for its page, could not be drawn', error);
  });
  drawnAhead.set(page, entry);
  return () => {
    if (drawnAhead.get(page) !== entry) return;
    drawnAhead.delete(page);
    dropDrawing(entry);
  };
}

function dropDrawing({ drawing, cancel }: { drawing: Promise<HTMLCanvasElement | null>; cancel: () => void }) {
  cancel();
  // A rejection now is that cancel; a failure before it was logged by `drawAhead`.
  void drawing.then((canvas) => canvas && release(canvas), () => {});
}

/** The drawing of `page` at `scale` started ahead, taken once; one at another scale is dropped. */
function takeDrawnAhead(page: PdfPage, scale: number) {
  const entry = drawnAhead.get(page);
  if (!entry) return null;
  drawnAhead.delete(page);
  if (entry.scale === scale) return entry;
  dropDrawing(entry);
  return null;
}

/** What a page layer is given: the page, its number and the scale it is drawn at. */
export interface PageLayerProps {
  page: PdfPage;
  number: number;
  scale: number;
  /** The page's height in points at scale 1. */
  pageHeight: number;
}

export interface PageLayers {
  /** Drawn between the canvas and the text layer (user highlights). */
  underlay?: ComponentType<PageLayerProps>;
  /** Drawn above the text layer (target highlight, find marks). */
  overlay?: ComponentType<PageLayerProps>;
}

/** What the pages of one document share. */
export interface PageShared {
  /** Reports whether a page is within the drawing margin of the visible area. */
  near: SharedObserver;
  /** Reports a page at least 40 % visible. */
  current: SharedObserver;
  /** Drawing and text-layer work, the page nearest the middle of the view first. */
  queue: RenderQueue;
  root: () => HTMLElement | null;
  /** Told once a page is drawn, could not be drawn, or left the view before it was. */
  settled?: (page: number) => void;
}

// Text layers wait for every canvas in the queue: the picture first, then the selectable text.
const TEXT_AFTER_DRAWING = 1e9;

interface ReaderPageProps extends PageLayers {
  /** Undefined while the page has not been read: its box stays empty until it is. */
  page: PdfPage | undefined;
  /** The page's size in points at scale 1 (estimated while it has not been read). */
  size: PageSize;
  number: number;
  /** The only page read so far. */
  alone?: boolean;
  /** Where the page's box sits in the content, in pixels. */
  top: number;
  scale: number;
  shared: PageShared;
  onCurrent: (page: number) => void;
  onDoubleClick?: (page: number, x: number, y: number) => void;
}

/**
 * One mounted page: a box of the page's size at the current scale, with the layers. The drawing and
 * the text layer exist only while the page is near the visible area and has been read.
 */
export const ReaderPage = memo(function ReaderPage({ page, size: base, number, alone = false, top, scale, shared, onCurrent, underlay: Underlay, overlay: Overlay, onDoubleClick }: ReaderPageProps) {
  const wrapper = useRef<HTMLDivElement | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');

  // The observer's first report comes only after the next frame, which under load is a long wait:
  // a document's first page, shown alone while the others are asked for, starts drawing at once
  // when near the view. Not the pages laid out later: the view may still move to a target page.
  useLayoutEffect(() => {
    const el = box.current;
    const root = shared.root();
    if (alone && el && root && nearView(el, root)) setNear(true);
  }, [shared]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    return shared.near.observe(el, (entry) => setNear(entry.isIntersecting));
  }, [shared]);
  useEffect(() => {
    const el = wrapper.current;
    if (!el || !near) return;
    return shared.current.observe(el, (entry) => entry.isIntersecting && onCurrent(number));
  }, [shared, near, onCurrent, number]);

  const underlay = page && Underlay && <Underlay page={page} number={number} scale={scale} pageHeight={base.height} />;
  return (
    <div ref={wrapper} className="pdfv-page-wrapper" data-page-wrapper={number} style={{ top }}>
      <div
        ref={box}
        className="pdfv-page"
        data-page-number={number}
        data-page-width={base.width}
        data-page-height={base.height}
        style={{ width: base.width * scale, height: base.height * scale }}
        onDoubleClick={
          onDoubleClick &&
          ((event) => {
            const rect = event.currentTarget.getBoundingClientRect();
            const ratio = rect.width / base.width;
            onDoubleClick(number, (event.clientX - rect.left) / ratio, (event.clientY - rect.top) / ratio);
          })
        }
      >
        {near && page ? <PageDrawing page={page} number={number} scale={scale} shared={shared} box={box} underlay={underlay} /> : underlay}
        {page && Overlay && <Overlay page={page} number={number} scale={scale} pageHeight={base.height} />}
      </div>
    </div>
  );
});

interface PageDrawingProps {
  page: PdfPage;
  number: number;
  scale: number;
  shared: PageShared;
  box: React.RefObject<HTMLDivElement | null>;
  /** Drawn between the canvas and the text layer. */
  underlay: React.ReactNode;
}

/**
 * A near page's canvas and text layer. Going out of view unmounts it, which lets the canvas, its
 * context and the text layer go, and releases what pdf.js kept for drawing the page.
 */
function PageDrawing({ page, number, scale, shared, box, underlay }: PageDrawingProps) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const textLayer = useRef<HTMLDivElement | null>(null);
  // The page object whose drawing the visible canvas holds (a newer version of a growing document
  // replaces it); a page not drawn before is drawn at once, a redraw after a zoom step waits.
  const drawnPage = useRef<PdfPage | null>(null);
  const scaleRef = useRef(scale);
  scaleRef.current = scale;
  const urgency = () => distanceFromView(box.current, shared.root());

  useEffect(() => {
    // Taken now: by the time this clean-up runs on unmount, React has cleared the ref.
    const visible = canvas.current;
    return () => {
      // A removed canvas keeps its backing store until the engine collects the element, which
      // WebKitGTK does late: a full scroll would leave every page's drawing behind.
      if (visible) release(visible);
      const drawn = drawnPage.current;
      drawnPage.current = null;
      // The view moved on before the page was drawn: what it shows instead must not wait for it.
      if (!drawn) shared.settled?.(number);
      try {
        drawn?.cleanup();
      } catch {
        // A page of a destroyed document has nothing left to release.
      }
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Canvas: drawn off-screen, then copied, so the previous drawing stays visible until then.
  useEffect(() => {
    const visible = canvas.current;
    if (!visible) return;
    let live = true;
    let cancel: (() => void) | null = null;
    let dequeue: (() => void) | null = null;
    const draw = async () => {
      if (!live) return;
      let drawn: HTMLCanvasElement | null;
      try {
        const ahead = takeDrawnAhead(page, scale);
        if (ahead) cancel = ahead.cancel;
        drawn = await (ahead?.drawing ?? renderOffscreen(page, scale * drawRatio(), (c) => (cancel = c)));
      } catch (error) {
        if (live) {
          console.error(`[reader] page ${number} could not be drawn`, error);
          shared.settled?.(number);
        }
        throw error;
      }
      if (!drawn) return;
      if (!live) return release(drawn);
      copyCanvas(drawn, visible);
      drawnPage.current = page;
      shared.settled?.(number);
    };
    // A first drawing is queued at once, ahead of the text layer queued below: a job added to an
    // idle queue starts at once, and the page's picture must not wait for its text.
    const enqueue = () => (dequeue = shared.queue.add(urgency, draw));
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (drawnPage.current === page) timer = setTimeout(enqueue, REDRAW_DELAY_MS);
    else enqueue();
    return () => {
      live = false;
      clearTimeout(timer);
      (dequeue as (() => void) | null)?.();
      (cancel as (() => void) | null)?.();
    };
  }, [page, scale]); // eslint-disable-line react-hooks/exhaustive-deps

  // Text layer: built once per page; a scale change only updates its viewport.
  const builder = useRef<{ update(o: { viewport: ReturnType<PdfPage['getViewport']> }): void; cancel(): void } | null>(null);
  useEffect(() => {
    const layer = textLayer.current;
    if (!layer) return;
    let live = true;
    setScaleFactors(layer, scaleRef.current);
    const build = async () => {
      const pdfjs = await loadPdfJs();
      if (!live) return;
      try {
        const built = new pdfjs.TextLayer({ textContentSource: page.streamTextContent(), container: layer, viewport: page.getViewport({ scale: scaleRef.current }) });
        builder.current = built;
        await built.render();
      } catch (error) {
        // A layer cancelled as its page goes ends quietly; any other failure leaves the page's
        // picture without selectable text, which the log says.
        if (live) console.warn(`[reader] page ${number}: its text could not be laid out for selection`, error);
        return;
      }
      if (!live) return;
      const end = document.createElement('div');
      end.className = 'endOfContent';
      layer.append(end);
    };
    const dequeue = shared.queue.add(() => TEXT_AFTER_DRAWING + urgency(), build);
    return () => {
      live = false;
      dequeue();
      builder.current?.cancel();
      builder.current = null;
      layer.replaceChildren();
    };
  }, [page]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const layer = textLayer.current;
    if (!layer) return;
    setScaleFactors(layer, scale);
    try {
      builder.current?.update({ viewport: page.getViewport({ scale }) });
    } catch {
      // The layer keeps its last layout.
    }
  }, [scale, page]);

  return (
    <>
      {/* Empty until drawn (a canvas is 300 by 150 by default): a width above 0 means drawn. */}
      <canvas ref={canvas} aria-label={`Page ${number}`} className="pdfv-canvas" width={0} height={0} />
      {underlay}
      <div ref={textLayer} className="pdfreader-textlayer" onPointerDown={startSelecting} />
    </>
  );
}

function setScaleFactors(layer: HTMLElement, scale: number) {
  layer.style.setProperty('--total-scale-factor', String(scale));
  layer.style.setProperty('--scale-factor', String(scale));
}

// While a selection is being dragged the end-of-content element covers the whole layer, so the
// selection does not jump across gaps between text runs, and reaches out to the right of the page:
// WebKit maps a pointer just past the page's edge to the page's first text, so a selection dragged
// to the end of a line turned back to the top of the page.
function startSelecting(event: React.PointerEvent<HTMLDivElement>) {
  const layer = event.currentTarget;
  const box = layer.parentElement;
  layer.classList.add('selecting');
  box?.classList.add('pdfv-page-selecting');
  window.addEventListener(
    'pointerup',
    () => {
      layer.classList.remove('selecting');
      box?.classList.remove('pdfv-page-selecting');
    },
    { once: true },
  );
}
