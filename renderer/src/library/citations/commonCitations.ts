// Asking the engine which works several of the user's papers cite. Only the newest request may
// change the state: a slow reply for an earlier scope is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, useEngineClient } from '../../bridge';
import { citationTitle, type CommonCitation } from './format';

export interface CommonCitationsState {
  citations: CommonCitation[];
  loading: boolean;
  error: string | null;
  /** A request was made since the view opened. */
  ran: boolean;
}

export interface CommonCitationsSource {
  common(body: { min_count: number; paper_ids: string[] | null }): Promise<unknown>;
}

export const INITIAL_COMMON_STATE: CommonCitationsState = { citations: [], loading: false, error: null, ran: false };

/**
 * A loader whose `run` asks for the groups among `paperIds` (null: the whole library). An empty
 * list means a scope without papers: nothing is asked and the result is empty, because the
 * engine would read a missing list as the whole library.
 */
export function createCommonCitationsLoader(onChange: (update: (s: CommonCitationsState) => CommonCitationsState) => void) {
  let latest = 0;
  return {
    async run(source: CommonCitationsSource | null, paperIds: readonly string[] | null): Promise<void> {
      if (!source) return;
      const ticket = ++latest;
      if (paperIds !== null && paperIds.length === 0) {
        onChange(() => ({ citations: [], loading: false, error: null, ran: true }));
        return;
      }
      onChange((s) => ({ ...s, loading: true, error: null, ran: true }));
      try {
        const reply = await source.common({ min_count: 2, paper_ids: paperIds === null ? null : [...paperIds] });
        if (ticket !== latest) return;
        const list = Array.isArray(reply) ? (reply as CommonCitation[]) : [];
        const citations = list.filter((c) => c && typeof c === 'object' && citationTitle(c) !== '');
        onChange((s) => ({ ...s, citations, loading: false }));
      } catch (error) {
        if (ticket !== latest) return;
        onChange((s) => ({ ...s, citations: [], error: errorText(error), loading: false }));
      }
    },
    /** Drops whatever is still on its way (the view closed). */
    cancel() {
      latest++;
    },
  };
}

/** The common citations of the view's lifetime; `run` asks again for the given papers. */
export function useCommonCitations() {
  const client = useEngineClient();
  const [state, setState] = useState(INITIAL_COMMON_STATE);
  const loader = useRef<ReturnType<typeof createCommonCitationsLoader> | null>(null);
  loader.current ??= createCommonCitationsLoader(setState);
  useEffect(() => {
    const current = loader.current;
    return () => current?.cancel();
  }, []);
  const run = useCallback((paperIds: readonly string[] | null) => loader.current?.run(client?.citations ?? null, paperIds), [client]);
  return { ...state, run };
}
