import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../../bridge';
import type { PdfRect } from '../target';
import { FIND_DEBOUNCE_MS, rectsByPage, searchPages, stepIndex, type SearchResult } from './documentSearch';
import type { TextPage } from './textLocation';

export interface DocumentSearch {
  query: string;
  setQuery: (query: string) => void;
  busy: boolean;
  /** Why the last find failed (the page text could not be read); null when it did not. */
  error: string | null;
  matchCount: number;
  activeIndex: number;
  next: () => void;
  prev: () => void;
  matchesByPage: Map<number, PdfRect[]>;
  activeMatch: SearchResult | null;
}

/** The reader's find: a debounced run over the pages whenever the query or the page list changes. */
export function useDocumentSearch(pages: readonly TextPage[]): DocumentSearch {
  const [query, setQuery] = useState('');
  // The results with the query and pages they were found for: until a run for the current ones
  // ends, the search is busy (so no stale count shows in between).
  const [found, setFound] = useState<{ query: string; pages: readonly TextPage[]; results: SearchResult[]; error?: string } | null>(null);
  const [activeIndex, setActiveIndex] = useState(-1);
  const run = useRef(0);
  const searching = query.trim() !== '';

  useEffect(() => {
    const id = ++run.current;
    if (!searching) {
      setFound(null);
      setActiveIndex(-1);
      return;
    }
    const timer = setTimeout(() => {
      searchPages(pages, query, () => run.current === id).then(
        (results) => {
          if (!results) return;
          setFound({ query, pages, results });
          setActiveIndex(results.length > 0 ? 0 : -1);
        },
        (e: unknown) => {
          console.error('reader: find failed', e);
          // A newer run shows its own outcome.
          if (run.current !== id) return;
          setFound({ query, pages, results: [], error: errorText(e) });
          setActiveIndex(-1);
        },
      );
    }, FIND_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query, pages, searching]);
  // A closed reader ends its find: the pages' document is being destroyed, and reading on would
  // only keep the shared worker from the next document.
  useEffect(
    () => () => {
      run.current++;
    },
    [],
  );

  const busy = searching && (found?.query !== query || found.pages !== pages);
  const results = useMemo(() => (searching && found ? found.results : []), [searching, found]);

  const count = busy ? 0 : results.length;
  const next = useCallback(() => setActiveIndex((i) => stepIndex(i, 1, count)), [count]);
  const prev = useCallback(() => setActiveIndex((i) => stepIndex(i, -1, count)), [count]);
  const matchesByPage = useMemo(() => rectsByPage(results), [results]);
  const activeMatch = !busy && activeIndex >= 0 ? (results[activeIndex] ?? null) : null;
  const error = !busy && searching ? (found?.error ?? null) : null;
  return { query, setQuery, busy, error, matchCount: count, activeIndex, next, prev, matchesByPage, activeMatch };
}
