import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { ResizableSidePanel } from '../kit';
import { copyCanvas, drawRatio, renderOffscreen, SharedObserver, type PdfPage } from './viewer';

export const THUMBS_WIDTH = { initial: 132, min: 96, max: 320 };
export const THUMB_MARGIN = '300px 0px';
export const THUMB_DELAY_MS = 90;

/** A thumbnail's width in a panel `panelWidth` pixels wide. */
export const thumbWidth = (panelWidth: number) => Math.max(48, panelWidth - 18);

/** The page thumbnails: drawn once each when they come near, the current page marked. */
export function Thumbnails({ pages, currentPage, onJump }: { pages: readonly PdfPage[]; currentPage: number; onJump: (page: number) => void }) {
  const list = useRef<HTMLDivElement | null>(null);
  const [panelWidth, setPanelWidth] = useState(THUMBS_WIDTH.initial);
  const near = useMemo(() => new SharedObserver(() => list.current, { rootMargin: THUMB_MARGIN }), []);
  useEffect(() => () => near.disconnect(), [near]);
  useEffect(() => {
    const panel = list.current?.closest<HTMLElement>('[data-side-panel]');
    if (!panel || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setPanelWidth(panel.getBoundingClientRect().width));
    observer.observe(panel);
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    list.current?.querySelector(`[data-thumb="${currentPage}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [currentPage]);
  const width = thumbWidth(panelWidth);
  return (
    <ResizableSidePanel side="left" initial={THUMBS_WIDTH.initial} min={THUMBS_WIDTH.min} max={THUMBS_WIDTH.max} handleLabel="Resize thumbnails" className="reader-thumbs-panel">
      <div ref={list} className="reader-thumbs" aria-label="Page thumbnails" role="list">
        {pages.map((page, i) => (
          <Thumbnail key={i} page={page} number={i + 1} width={width} current={i + 1 === currentPage} near={near} onJump={onJump} />
        ))}
      </div>
    </ResizableSidePanel>
  );
}

const Thumbnail = memo(function Thumbnail({ page, number, width, current, near, onJump }: { page: PdfPage; number: number; width: number; current: boolean; near: SharedObserver; onJump: (page: number) => void }) {
  const button = useRef<HTMLButtonElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const [isNear, setNear] = useState(false);
  const drawn = useRef<PdfPage | null>(null);
  const base = page.getViewport({ scale: 1 });
  const height = Math.round((width * base.height) / base.width);

  useEffect(() => {
    const el = button.current;
    if (!el) return;
    return near.observe(el, (entry) => setNear(entry.isIntersecting));
  }, [near]);
  useEffect(() => {
    const visible = canvas.current;
    if (!isNear || !visible || drawn.current === page) return;
    let live = true;
    let cancel: (() => void) | null = null;
    const timer = setTimeout(() => {
      void renderOffscreen(page, (width / base.width) * drawRatio(), (c) => (cancel = c))
        .then((drawing) => {
          if (!live || !drawing) return;
          copyCanvas(drawing, visible);
          drawn.current = page;
        })
        .catch(() => {});
    }, THUMB_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
      (cancel as (() => void) | null)?.();
    };
  }, [isNear, page, width, base.width]);

  return (
    <div role="listitem" className="reader-thumb-item">
      <button
        ref={button}
        type="button"
        data-thumb={number}
        className={`reader-thumb${current ? ' reader-thumb-on' : ''}`}
        aria-label={`Page ${number}`}
        aria-current={current ? 'page' : undefined}
        onClick={() => onJump(number)}
      >
        <canvas ref={canvas} className="reader-thumb-canvas" style={{ width, height }} />
        <span className="reader-thumb-number">{number}</span>
      </button>
    </div>
  );
});
