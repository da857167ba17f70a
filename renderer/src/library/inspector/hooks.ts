import { useCallback, useEffect, useRef, useState } from 'react';
import { oskel, useEngineClient, useEngineStatus } from '../../bridge';
import { useToast } from '../../kit';
import { invalidatePaperDetail, rememberPdfPath, type CitedWork } from '../model';
import type { IndexJob } from '../import';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Copies text to the clipboard and shows which copy happened for 1.5 s; a failed copy is told, not shown as done. */
export function useCopyFeedback() {
  const { notifyError } = useToast();
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => clearTimeout(timer.current ?? undefined), []);
  const copy = useCallback(
    (kind: string, text: string) => {
      const writing = navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error('no clipboard in this window'));
      writing.then(
        () => {
          setCopied(kind);
          clearTimeout(timer.current ?? undefined);
          timer.current = setTimeout(() => setCopied(null), 1_500);
        },
        (error: unknown) => {
          console.error('copying to the clipboard failed', error);
          notifyError(error, "Couldn't copy to the clipboard");
        },
      );
    },
    [notifyError],
  );
  const clearCopied = useCallback(() => setCopied(null), []);
  return { copied, copy, clearCopied };
}

export interface CitationMetadata {
  citekey_candidates?: string[];
  doi?: string | null;
}

const metadataCache = new Map<string, CitationMetadata>();

/** `citations.metadata` of a key, cached for the page's life. */
export function useCitationMetadata(key: string | null) {
  const client = useEngineClient();
  const status = useEngineStatus();
  const [state, setState] = useState<{ key: string | null; data: CitationMetadata | null; loading: boolean; error: string | null }>({ key: null, data: null, loading: false, error: null });
  useEffect(() => {
    if (!key || !client) return;
    const cached = metadataCache.get(key);
    if (cached) return setState({ key, data: cached, loading: false, error: null });
    let live = true;
    setState({ key, data: null, loading: true, error: null });
    client.citations.metadata(key).then(
      (data: CitationMetadata) => {
        metadataCache.set(key, data);
        if (live) setState({ key, data, loading: false, error: null });
      },
      (error: unknown) => live && setState({ key, data: null, loading: false, error: messageOf(error) }),
    );
    return () => {
      live = false;
    };
  }, [key, client]);
  if (!key || !client) return { data: null, loading: Boolean(key) && (status === 'connecting' || status === 'warming'), error: null };
  return state.key === key ? state : { data: metadataCache.get(key) ?? null, loading: !metadataCache.has(key), error: null };
}

/** A paper's cited works: the stored list, and fetching them on demand. */
export function useCitedReferences(paperId: string | null) {
  const client = useEngineClient();
  const [state, setState] = useState({ refs: [] as CitedWork[], loaded: false, loading: false, fetching: false, error: null as string | null });
  const current = useRef(paperId);
  current.current = paperId;
  useEffect(() => {
    setState({ refs: [], loaded: false, loading: Boolean(client && paperId), fetching: false, error: null });
    if (!client || !paperId) return;
    client.references.citations(paperId).then(
      (refs: CitedWork[]) => current.current === paperId && setState((s) => ({ ...s, refs: refs ?? [], loaded: true, loading: false })),
      (error: unknown) => current.current === paperId && setState((s) => ({ ...s, loading: false, error: messageOf(error) })),
    );
  }, [client, paperId]);
  const fetch = useCallback(async () => {
    if (!client || !paperId) return;
    setState((s) => ({ ...s, fetching: true, error: null }));
    try {
      const refs = (await client.references.fetchCitations(paperId)) as CitedWork[];
      if (current.current === paperId) setState((s) => ({ ...s, refs: refs ?? [], loaded: true, fetching: false }));
    } catch (error) {
      if (current.current === paperId) setState((s) => ({ ...s, fetching: false, error: messageOf(error) }));
    }
  }, [client, paperId]);
  return { ...state, fetch };
}

/** On-demand translation of an abstract, cached by source, target and text. */
export function useAbstractTranslation() {
  const client = useEngineClient();
  const cache = useRef(new Map<string, string>());
  const [result, setResult] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const translate = useCallback(
    async (text: string, target = 'ko', source = 'auto') => {
      const trimmed = text.trim();
      if (!client || trimmed === '') return undefined;
      const key = `${source}:${target}:${trimmed}`;
      const cached = cache.current.get(key);
      if (cached !== undefined) {
        setResult(cached);
        return cached;
      }
      setLoading(true);
      setError(null);
      try {
        const reply = (await client.translations.text({ text: trimmed, source_lang: source, target_lang: target })) as { target_text?: string };
        const translated = reply?.target_text ?? '';
        cache.current.set(key, translated);
        setResult(translated);
        return translated;
      } catch (failure) {
        setError(messageOf(failure));
        return undefined;
      } finally {
        setLoading(false);
      }
    },
    [client],
  );
  return { result, loading, error, translate };
}

export type AttachStatus = 'idle' | 'picking' | 'indexing' | 'done' | 'failed';

/** Attaches a PDF through the native dialog and starts its indexing. */
export function useAttachPdf(shownPaperId: string, trackIndex: (job: IndexJob, paper: { paperId: string; title: string }) => void, reload: () => void) {
  const client = useEngineClient();
  // The state names its paper: another paper shown reads "idle", never the last one's failure.
  const [state, setState] = useState<{ paperId: string; status: AttachStatus; error: string | null }>({ paperId: '', status: 'idle', error: null });
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const attach = useCallback(
    async (paperId: string, title: string): Promise<boolean> => {
      const set = (status: AttachStatus, error: string | null = null) => {
        if (live.current) setState({ paperId, status, error });
      };
      if (!client) {
        set('failed', 'Engine is not connected');
        return false;
      }
      set('picking');
      let stored: { path: string } | null;
      try {
        const pick = oskel()?.library?.attachPdf;
        stored = pick ? await pick(paperId) : null;
      } catch (failure) {
        set('failed', messageOf(failure));
        return false;
      }
      if (!stored) {
        set('idle');
        return false;
      }
      rememberPdfPath(paperId, stored.path);
      set('indexing');
      try {
        const job = (await client.indexing.paper({ paper_id: paperId, file_path: stored.path })) as IndexJob;
        trackIndex(job, { paperId, title });
        invalidatePaperDetail(paperId);
        if (job.status === 'failed' || job.status === 'cancelled') {
          set('failed', job.detail || `Indexing ${job.status}`);
          return false;
        }
        set('done');
        reload();
        return true;
      } catch (failure) {
        set('failed', messageOf(failure));
        return false;
      }
    },
    [client, trackIndex, reload],
  );
  const mine = state.paperId === shownPaperId;
  return { status: mine ? state.status : ('idle' as AttachStatus), error: mine ? state.error : null, attach };
}
