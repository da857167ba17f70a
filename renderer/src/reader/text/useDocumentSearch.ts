import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { PdfRect } from '../target';
import { FIND_DEBOUNCE_MS, rectsByPage, searchPages, stepIndex, type SearchResult } from './documentSearch';
import type { TextPage } from './textLocation';

export interface DocumentSearch {
  query: string;
  setQuery: (query: string) => void;
  busy: boolean;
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
  const [busy, setBusy] = useState(false);
  const [results, setResults] = useState<SearchResult[]>([]);
  const [activeIndex, setActiveIndex] = useState(-1);
  const run = useRef(0);

  useEffect(() => {
    if (query.trim() === '') {
      run.current++;
      setResults([]);
      setActiveIndex(-1);
      setBusy(false);
      return;
    }
    const id = ++run.current;
    setBusy(true);
    const timer = setTimeout(() => {
      void searchPages(pages, query, () => run.current === id).then((found) => {
        if (!found) return;
        setResults(found);
        setActiveIndex(found.length > 0 ? 0 : -1);
        setBusy(false);
      });
    }, FIND_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query, pages]);

  const count = results.length;
  const next = useCallback(() => setActiveIndex((i) => stepIndex(i, 1, count)), [count]);
  const prev = useCallback(() => setActiveIndex((i) => stepIndex(i, -1, count)), [count]);
  const matchesByPage = useMemo(() => rectsByPage(results), [results]);
  const activeMatch = activeIndex >= 0 ? (results[activeIndex] ?? null) : null;
  return { query, setQuery, busy, matchCount: count, activeIndex, next, prev, matchesByPage, activeMatch };
}
