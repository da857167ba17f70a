import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../bridge';
import { openPdf, type PdfPage } from './pdfjs';

export const ZOOM_STEP = 1.2;
export const MIN_SCALE = 0.4;
export const MAX_SCALE = 4;
export const FIT_MARGIN = 32;
export const clampScale = (s: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

/** What the viewer opens. Only in-memory documents for now. */
export interface PdfBytesSource {
  kind: 'bytes';
  data: Uint8Array | null;
  growing?: boolean;
  title: string;
}

export interface PdfViewer {
  pages: PdfPage[];
  pageCount: number;
  error: string | null;
  ready: boolean;
  scale: number;
  currentPage: number;
  scrollRef: React.RefObject<HTMLDivElement | null>;
  zoom: (direction: 1 | -1) => void;
  fitWidth: () => void;
  scrollToPage: (page: number) => void;
  setCurrentPage: (page: number) => void;
}

export function usePdfViewer(source: PdfBytesSource): PdfViewer {
  const [pages, setPages] = useState<PdfPage[]>([]);
  const [pageCount, setPageCount] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [scale, setScale] = useState(1);
  const [currentPage, setCurrentPage] = useState(1);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const pendingPage = useRef<number | null>(null);
  const { data, growing } = source;

  useEffect(() => {
    if (!growing) {
      setPages([]);
      setPageCount(0);
    }
    setError(null);
    if (!data || data.length === 0) return;
    let live = true;
    let destroy: (() => void) | null = null;
    (async () => {
      const task = await openPdf(data);
      destroy = () => void task.destroy().catch(() => {});
      if (!live) return destroy();
      const doc = await task.promise;
      if (!live) return;
      setPageCount(doc.numPages);
      const first = await doc.getPage(1);
      if (!live) return;
      setPages([first]);
      const rest = await Promise.all(Array.from({ length: doc.numPages - 1 }, (_, i) => doc.getPage(i + 2)));
      if (live) setPages([first, ...rest]);
    })().catch((e) => {
      if (live) setError(errorText(e));
    });
    return () => {
      live = false;
      destroy?.();
    };
  }, [data, growing]);

  const scrollToPage = useCallback((page: number) => {
    const wrapper = scrollRef.current?.querySelector<HTMLElement>(`[data-page-number="${page}"]`);
    const container = scrollRef.current;
    if (!wrapper || !container) {
      pendingPage.current = page;
      return;
    }
    pendingPage.current = null;
    container.scrollTop = wrapper.offsetTop - container.offsetTop;
  }, []);

  useEffect(() => {
    if (pendingPage.current != null) scrollToPage(pendingPage.current);
  }, [pages, scrollToPage]);

  const zoom = useCallback((direction: 1 | -1) => setScale((s) => clampScale(direction > 0 ? s * ZOOM_STEP : s / ZOOM_STEP)), []);
  const fitWidth = useCallback(() => {
    const widest = Math.max(0, ...pages.map((p) => p.getViewport({ scale: 1 }).width));
    const room = (scrollRef.current?.clientWidth ?? 0) - FIT_MARGIN;
    if (widest > 0 && room > 0) setScale(clampScale(room / widest));
  }, [pages]);

  // Ctrl/Cmd with = + - 0 while the pages are under the pointer or hold the focus.
  useEffect(() => {
    const container = scrollRef.current;
    if (!container) return;
    let hovered = false;
    const enter = () => (hovered = true);
    const leave = () => (hovered = false);
    const key = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || !(hovered || container.contains(document.activeElement))) return;
      if (event.key === '=' || event.key === '+') zoom(1);
      else if (event.key === '-') zoom(-1);
      else if (event.key === '0') fitWidth();
      else return;
      event.preventDefault();
    };
    container.addEventListener('pointerenter', enter);
    container.addEventListener('pointerleave', leave);
    window.addEventListener('keydown', key);
    return () => {
      container.removeEventListener('pointerenter', enter);
      container.removeEventListener('pointerleave', leave);
      window.removeEventListener('keydown', key);
    };
  }, [zoom, fitWidth, pages.length]);

  return { pages, pageCount, error, ready: pages.length > 0, scale, currentPage, scrollRef, zoom, fitWidth, scrollToPage, setCurrentPage };
}
