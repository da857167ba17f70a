import type { PdfRect } from '../target';
import { isRotated, matchesInText, normalizeSearchText, prepareText, type PreparedText, type TextPage } from './textLocation';

export const FIND_DEBOUNCE_MS = 220;
/**
 * Pages whose text is asked for ahead of the one being matched: the renderer's worker answers one
 * request after another, and a few waiting keep it busy while the page thread builds the text.
 */
export const READ_AHEAD = 4;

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
 * Every match of `query` in page order, the pages matched one after another while the text of the
 * next few is read; null as soon as `current()` says a newer run has started (reads already asked
 * for finish into the text kept per page, no new one starts). Rejects when a page's text cannot
 * be read.
 */
export async function searchPages(pages: readonly TextPage[], query: string, current: () => boolean): Promise<SearchResult[] | null> {
  const q = normalizeSearchText(query);
  const results: SearchResult[] = [];
  const reads: (Promise<PreparedText> | null)[] = [];
  const readUpTo = (end: number) => {
    for (let k = reads.length; k < Math.min(end, pages.length); k++) {
      // A rotated page is not searched, so its text is not read. This run's own failures reach
      // it through the await below.
      reads.push(q === '' || isRotated(pages[k]) ? null : prepareText(pages[k]));
    }
  };
  try {
    for (let i = 0; i < pages.length; i++) {
      if (!current()) return null;
      readUpTo(i + 1 + READ_AHEAD);
      const read = reads[i];
      reads[i] = null;
      if (!read) continue;
      for (const rects of matchesInText(await read, q)) results.push({ page: i + 1, rects });
    }
    return current() ? results : null;
  } finally {
    // Reads ahead that this run stopped or failed before using: their failure is logged (the
    // kept text forgets it, so the next run reads the page again and reports it).
    for (const read of reads) read?.catch((e: unknown) => console.error('reader: a page read ahead for find could not be read', e));
  }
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
