import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { errorText, useEngineClient, useEngineStatus, type EngineClient, type EngineReadinessStatus } from '../../bridge';
import { mapReferenceRecord, toReferenceInput, type Paper, type ReferenceRecord } from './paper';
import { useCachedLoad } from './useCachedLoad';

export const ENGINE_UNREACHABLE_TEXT = 'Local engine not reachable';

const papersCache = new WeakMap<EngineClient, Paper[]>();
const NO_PAPERS: Paper[] = [];
const fetchPapers = async (client: EngineClient): Promise<Paper[]> =>
  ((await client.references.list()) as ReferenceRecord[]).map((record) => mapReferenceRecord(record));

// Reloads asked for while a list request runs share one follow-up request, which starts when the
// running one ends: a burst of reloads (an import of many PDFs) costs at most two requests.
const running = new WeakMap<EngineClient, { current: Promise<Paper[]>; next: Promise<Paper[]> | null }>();

export function loadPapers(client: EngineClient): Promise<Paper[]> {
  const slot = running.get(client);
  if (slot) {
    slot.next ??= slot.current.catch(() => undefined).then(() => fetchPapers(client));
    return slot.next;
  }
  const entry: { current: Promise<Paper[]>; next: Promise<Paper[]> | null } = { current: fetchPapers(client), next: null };
  running.set(client, entry);
  const settle = (): void => {
    if (entry.next) {
      entry.current = entry.next;
      entry.next = null;
      entry.current.then(settle, settle);
    } else {
      running.delete(client);
    }
  };
  entry.current.then(settle, settle);
  return entry.current;
}

/** How a list backed by the engine reads while there is no client. */
export function offlineState(status: EngineReadinessStatus): { loading: boolean; error: string | null } {
  return {
    loading: status === 'connecting' || status === 'warming',
    error: status === 'unreachable' ? ENGINE_UNREACHABLE_TEXT : null,
  };
}

export function usePapers() {
  const client = useEngineClient();
  const status = useEngineStatus();
  const { data, loading, error, reload } = useCachedLoad({ key: client, cache: papersCache, empty: NO_PAPERS, enabled: client !== null, load: loadPapers });
  if (!client) return { papers: NO_PAPERS, ...offlineState(status), reload };
  return { papers: data, loading, error, reload };
}

export interface PaperDetail {
  paper: ReferenceRecord;
  files: { file_id: string; path: string }[];
}

// One detail cache for the page's life; views of an invalidated paper load it again.
const detailCache = new Map<string, PaperDetail>();
const detailVersions = new Map<string, number>();
const detailSubscribers = new Set<() => void>();

export function invalidatePaperDetail(paperId: string): void {
  detailCache.delete(paperId);
  detailVersions.set(paperId, (detailVersions.get(paperId) ?? 0) + 1);
  for (const fn of [...detailSubscribers]) fn();
}

const subscribeDetails = (fn: () => void) => {
  detailSubscribers.add(fn);
  return () => {
    detailSubscribers.delete(fn);
  };
};

export function usePaperDetail(paperId: string | null | undefined) {
  const client = useEngineClient();
  const version = useSyncExternalStore(subscribeDetails, () => (paperId ? detailVersions.get(paperId) ?? 0 : 0), () => 0);
  const [state, setState] = useState<{ detail?: PaperDetail; loading: boolean; error: string | null }>({ loading: false, error: null });
  useEffect(() => {
    if (!client || !paperId) {
      setState({ loading: false, error: null });
      return;
    }
    const cached = detailCache.get(paperId);
    if (cached) {
      setState({ detail: cached, loading: false, error: null });
      return;
    }
    let current = true;
    setState({ loading: true, error: null });
    client.references.get(paperId).then(
      (detail: PaperDetail) => {
        detailCache.set(paperId, detail);
        if (current) setState({ detail, loading: false, error: null });
      },
      (error: unknown) => {
        if (current) setState({ loading: false, error: errorText(error) });
      },
    );
    return () => {
      current = false;
    };
  }, [client, paperId, version]);
  return state;
}

export function useSavedPapers(papers: Paper[]) {
  const client = useEngineClient();
  const fromList = useMemo(() => new Set(papers.filter((p) => p.saved).map((p) => p.id)), [papers]);
  const [saved, setSaved] = useState(fromList);
  useEffect(() => setSaved(fromList), [fromList]);
  const saveAndWait = useCallback(
    async (paper: Paper) => {
      if (!client) throw new Error(ENGINE_UNREACHABLE_TEXT);
      setSaved((set) => new Set(set).add(paper.id));
      try {
        await client.references.add(toReferenceInput(paper) as unknown as Record<string, unknown>);
      } catch (error) {
        setSaved((set) => {
          const next = new Set(set);
          next.delete(paper.id);
          return next;
        });
        throw error;
      }
    },
    [client],
  );
  return { saved, saveAndWait };
}
