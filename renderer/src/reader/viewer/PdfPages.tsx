import { useEffect, useRef, useState } from 'react';
import type { PdfPage } from './pdfjs';
import { loadPdfJs } from './pdfjs';
import type { PdfViewer } from './usePdfViewer';
import './viewer.css';

const NEAR_MARGIN = '600px 0px';
const REDRAW_DELAY_MS = 120;

/** The stacked pages of a document, each drawn only while near the visible area. */
export function PdfPages({ viewer, label, onPageDoubleClick }: { viewer: PdfViewer; label: string; onPageDoubleClick?: (page: number, x: number, y: number) => void }) {
  const { pages, scale, scrollRef, setCurrentPage } = viewer;
  useEffect(() => {
    const root = scrollRef.current;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        let last: number | null = null;
        for (const entry of entries) if (entry.isIntersecting) last = Number((entry.target as HTMLElement).dataset.pageNumber);
        if (last) setCurrentPage(last);
      },
      { root, threshold: 0.4 },
    );
    root.querySelectorAll('[data-page-number]').forEach((el) => observer.observe(el));
    return () => observer.disconnect();
  }, [pages, scrollRef, setCurrentPage]);

  return (
    <div ref={scrollRef} className="pdfv-scroll" aria-label={label} tabIndex={0}>
      <div className="pdfv-content">
        {pages.map((page, i) => (
          <PageView key={i} page={page} number={i + 1} scale={scale} rootRef={scrollRef} onDoubleClick={onPageDoubleClick} />
        ))}
      </div>
    </div>
  );
}

function PageView({
  page,
  number,
  scale,
  rootRef,
  onDoubleClick,
}: {
  page: PdfPage;
  number: number;
  scale: number;
  rootRef: React.RefObject<HTMLDivElement | null>;
  onDoubleClick?: (page: number, x: number, y: number) => void;
}) {
  const wrapper = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const textLayer = useRef<HTMLDivElement | null>(null);
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');
  const drawnOnce = useRef(false);
  const viewport = page.getViewport({ scale });

  useEffect(() => {
    const el = wrapper.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(([entry]) => setNear(entry.isIntersecting), { root: rootRef.current, rootMargin: NEAR_MARGIN });
    observer.observe(el);
    return () => observer.disconnect();
  }, [rootRef]);

  useEffect(() => {
    const visible = canvas.current;
    if (!near || !visible) {
      if (!near && visible && drawnOnce.current) {
        visible.width = 0;
        visible.height = 0;
        if (textLayer.current) textLayer.current.replaceChildren();
        page.cleanup();
        drawnOnce.current = false;
      }
      return;
    }
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    let textTask: { cancel(): void } | null = null;
    let live = true;
    const draw = async () => {
      const ratio = Math.min(window.devicePixelRatio || 1, 2);
      const vp = page.getViewport({ scale: scale * ratio });
      const offscreen = document.createElement('canvas');
      offscreen.width = Math.floor(vp.width);
      offscreen.height = Math.floor(vp.height);
      const ctx = offscreen.getContext('2d');
      if (!ctx) return;
      task = page.render({ canvas: offscreen, canvasContext: ctx, viewport: vp });
      await task.promise;
      if (!live) return;
      visible.width = offscreen.width;
      visible.height = offscreen.height;
      visible.getContext('2d')?.drawImage(offscreen, 0, 0);
      drawnOnce.current = true;
      const layer = textLayer.current;
      if (!layer) return;
      const pdfjs = await loadPdfJs();
      if (!live) return;
      layer.replaceChildren();
      layer.style.setProperty('--scale-factor', String(scale));
      layer.style.setProperty('--total-scale-factor', String(scale));
      const builder = new pdfjs.TextLayer({ textContentSource: page.streamTextContent(), container: layer, viewport: page.getViewport({ scale }) });
      textTask = builder;
      await builder.render();
      if (!live) return;
      const end = document.createElement('div');
      end.className = 'endOfContent';
      layer.append(end);
    };
    const timer = setTimeout(() => void draw().catch(() => {}), drawnOnce.current ? REDRAW_DELAY_MS : 0);
    return () => {
      live = false;
      clearTimeout(timer);
      (task as { cancel(): void } | null)?.cancel();
      (textTask as { cancel(): void } | null)?.cancel();
    };
  }, [near, page, scale]);

  return (
    <div
      ref={wrapper}
      className="pdfv-page"
      data-page-number={number}
      style={{ width: Math.floor(viewport.width), height: Math.floor(viewport.height) }}
      onDoubleClick={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        onDoubleClick?.(number, (event.clientX - box.left) / scale, (event.clientY - box.top) / scale);
      }}
    >
      <canvas ref={canvas} aria-label={`Page ${number}`} className="pdfv-canvas" />
      <div ref={textLayer} className="pdfreader-textlayer" />
    </div>
  );
}
