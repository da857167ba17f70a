import type { PdfRect } from '../target';
import { findTextMatches, type TextPage } from './textLocation';

export const FIND_DEBOUNCE_MS = 220;

/** One match of a find: its page (1-based) and line rectangles. */
export interface SearchResult {
  page: number;
  rects: PdfRect[];
}

/** The next active index, `step` away around `count` results; -1 when there are none. */
export function stepIndex(index: number, step: number, count: number): number {
  if (count <= 0) return -1;
  return (((index < 0 ? 0 : index) + step) % count + count) % count;
}

/**
 * Every match of `query` in page order, the pages searched one after another; null as soon as
 * `current()` says a newer run has started.
 */
export async function searchPages(pages: readonly TextPage[], query: string, current: () => boolean): Promise<SearchResult[] | null> {
  const results: SearchResult[] = [];
  for (let i = 0; i < pages.length; i++) {
    if (!current()) return null;
    for (const rects of await findTextMatches(pages[i], query)) results.push({ page: i + 1, rects });
  }
  return current() ? results : null;
}

/** All rectangles of all matches, by page. */
export function rectsByPage(results: readonly SearchResult[]): Map<number, PdfRect[]> {
  const byPage = new Map<number, PdfRect[]>();
  for (const r of results) {
    const list = byPage.get(r.page);
    if (list) list.push(...r.rects);
    else byPage.set(r.page, [...r.rects]);
  }
  return byPage;
}
