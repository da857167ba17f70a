import type { PdfRect } from '../target';
import { rectContains } from '../viewer/rects';
import { isPending, type UserAnnotation } from './annotationStore';

/** A captured text selection: its page, line rectangles (page points) and where its toolbar goes. */
export interface PendingSelection {
  pageNo: number;
  rects: PdfRect[];
  text: string;
  x: number;
  y: number;
}

export interface SelectedHighlight {
  id: string;
  x: number;
  y: number;
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

/** The page box around a node, with its page number and its size in points at scale 1. */
export function pageBoxOf(node: Node | null): HTMLElement | null {
  const el = node instanceof Element ? node : (node?.parentElement ?? null);
  return el?.closest<HTMLElement>('[data-page-number]') ?? null;
}

/**
 * CSS pixels per page point as the box is drawn right now. The box's own size is used rather than
 * the scale alone, so a page under a zoom gesture's transform still yields page points.
 */
export function pixelsPerPoint(box: HTMLElement, scale: number): number {
  const width = Number(box.dataset.pageWidth);
  const drawn = box.getBoundingClientRect().width;
  return width > 0 && drawn > 0 ? drawn / width : scale;
}

/** Client rectangles merged into lines: a rectangle joins the first line holding its vertical centre. */
export function mergeClientRects(rects: readonly Box[]): Box[] {
  const lines: Box[] = [];
  for (const r of rects) {
    const centre = (r.top + r.bottom) / 2;
    const line = lines.find((l) => centre >= l.top && centre <= l.bottom);
    if (!line) {
      lines.push({ ...r });
      continue;
    }
    line.left = Math.min(line.left, r.left);
    line.top = Math.min(line.top, r.top);
    line.right = Math.max(line.right, r.right);
    line.bottom = Math.max(line.bottom, r.bottom);
    line.width = line.right - line.left;
    line.height = line.bottom - line.top;
  }
  return lines.sort((a, b) => a.top - b.top);
}

/**
 * The client rectangles of a selection that belong to its page box: wider and taller than a
 * pixel, lower than half the box, and lying on the box (a selection running onto the next page
 * keeps only the start page's part).
 */
export function selectionRectsOnPage(rects: readonly Box[], page: Box): Box[] {
  return rects.filter((r) => {
    if (!(r.width > 1 && r.height > 1 && r.height < page.height / 2)) return false;
    const cy = (r.top + r.bottom) / 2;
    const cx = (r.left + r.right) / 2;
    return cy >= page.top && cy <= page.bottom && cx >= page.left && cx <= page.right;
  });
}

/** The window's current text selection as a pending selection on the page where it starts, or null. */
export function captureSelection(scale: number): PendingSelection | null {
  const selection = window.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
  const text = selection.toString().replace(/\s+/g, ' ').trim();
  if (text === '') return null;
  const range = selection.getRangeAt(0);
  const box = pageBoxOf(range.startContainer);
  if (!box) return null;
  const page = box.getBoundingClientRect();
  // Plain boxes: a DOMRect's fields are getters, which copying by spread would lose.
  const client = Array.from(range.getClientRects(), ({ left, top, right, bottom, width, height }) => ({ left, top, right, bottom, width, height }));
  const lines = mergeClientRects(selectionRectsOnPage(client, page));
  if (lines.length === 0) return null;
  const ppp = pixelsPerPoint(box, scale);
  const last = lines[lines.length - 1];
  return {
    pageNo: Number(box.dataset.pageNumber),
    rects: lines.map((l) => ({
      l: (l.left - page.left) / ppp,
      t: (l.top - page.top) / ppp,
      r: (l.right - page.left) / ppp,
      b: (l.bottom - page.top) / ppp,
      coord_origin: 'TOPLEFT',
    })),
    text,
    x: last.right,
    y: last.bottom,
  };
}

/** The stored highlight under the pointer, last drawn first; placeholders cannot be selected. */
export function hitTestHighlight(
  event: { clientX: number; clientY: number; target: EventTarget | null },
  byPage: Map<number, UserAnnotation[]>,
  scale: number,
): SelectedHighlight | null {
  const box = pageBoxOf(event.target instanceof Node ? event.target : null);
  if (!box) return null;
  const list = byPage.get(Number(box.dataset.pageNumber));
  if (!list || list.length === 0) return null;
  const rect = box.getBoundingClientRect();
  const ppp = pixelsPerPoint(box, scale);
  const x = (event.clientX - rect.left) / ppp;
  const y = (event.clientY - rect.top) / ppp;
  const pageHeight = Number(box.dataset.pageHeight) || rect.height / ppp;
  for (let i = list.length - 1; i >= 0; i--) {
    const a = list[i];
    if (isPending(a.annotation_id)) continue;
    if (a.rects.some((r) => rectContains(r, pageHeight, x, y))) return { id: a.annotation_id, x: event.clientX, y: event.clientY };
  }
  return null;
}
