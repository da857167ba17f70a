import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { oskel, type VersionEntry } from '../../bridge';
import { useToast, errorToastText } from '../../kit';
import { useCachedLoad } from '../../library/model';
import {
  createLimiter,
  parseVersionDiff,
  summarizeVersionDiff,
  type VersionDiffFile,
  type VersionFilePair,
  type VersionSummary,
} from '../../bridge/versions';

/** Fired (no detail) when something saved a version the lists should show. */
export const VERSIONS_CHANGED_EVENT = 'kivo:versions-changed';
/** Fired by the workspace after each successful save of an editor buffer; detail {root, path}. */
export const PROJECT_WRITTEN_EVENT = 'oskel:project-written';
const WRITTEN_RELOAD_MS = 2000;

// Page-long caches shared by every view. A hash names an immutable version, so only
// the lists are ever loaded again; compound keys join their parts with NUL.
const listCache = new Map<string, VersionEntry[]>();
const diffTextCache = new Map<string, string>();
const diffTextInFlight = new Map<string, Promise<string>>();
const summaryCache = new Map<string, VersionSummary>();
const summaryInFlight = new Map<string, Promise<VersionSummary>>();
const filePairCache = new Map<string, VersionFilePair | null>();

const keyOf = (...parts: string[]) => parts.join('\0');
/** Summaries of a long list would start one git run per version at once: one per core at most. */
export const SUMMARY_CONCURRENCY = Math.max(2, Math.min(8, (typeof navigator !== 'undefined' && navigator.hardwareConcurrency) || 4));
const summaryLimit = createLimiter(SUMMARY_CONCURRENCY);
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const NO_VERSIONS: VersionEntry[] = [];

/** The diff text of a version, fetched once per page; concurrent callers share one request. */
function loadDiffText(root: string, hash: string, getDiff: (hash: string) => Promise<string>): Promise<string> {
  const key = keyOf(root, hash);
  const cached = diffTextCache.get(key);
  if (cached !== undefined) return Promise.resolve(cached);
  let pending = diffTextInFlight.get(key);
  if (!pending) {
    pending = getDiff(hash).then(
      (text) => {
        diffTextCache.set(key, text);
        diffTextInFlight.delete(key);
        return text;
      },
      (error: unknown) => {
        diffTextInFlight.delete(key);
        throw error;
      },
    );
    diffTextInFlight.set(key, pending);
  }
  return pending;
}

export interface VersionsState {
  versions: VersionEntry[];
  loading: boolean;
  error: string | null;
  available: boolean;
  getDiff: (hash: string) => Promise<string>;
}

/** The version list of a root, reloaded when versions change or the editor saved there. */
export function useVersions(root: string | null | undefined): VersionsState {
  const project = oskel()?.project;
  const available = Boolean(project) && Boolean(root);
  const load = useCallback(async (key: string) => {
    const list = oskel()?.project?.listVersions;
    return list ? list(key) : NO_VERSIONS;
  }, []);
  const [reloads, setReloads] = useState(0);
  const { data, loading, error } = useCachedLoad({ key: root, cache: listCache, empty: NO_VERSIONS, enabled: available, load, reloadKey: reloads });

  useEffect(() => {
    const reload = () => setReloads((n) => n + 1);
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const onWritten = (event: Event) => {
      if ((event as CustomEvent<{ root?: string }>).detail?.root !== root) return;
      const timer = setTimeout(() => {
        timers.delete(timer);
        reload();
      }, WRITTEN_RELOAD_MS);
      timers.add(timer);
    };
    window.addEventListener(VERSIONS_CHANGED_EVENT, reload);
    window.addEventListener(PROJECT_WRITTEN_EVENT, onWritten);
    return () => {
      window.removeEventListener(VERSIONS_CHANGED_EVENT, reload);
      window.removeEventListener(PROJECT_WRITTEN_EVENT, onWritten);
      timers.forEach(clearTimeout);
    };
  }, [root]);

  const getDiff = useCallback(
    (hash: string): Promise<string> => {
      const diff = oskel()?.project?.versionDiff;
      if (!diff || !root) return Promise.reject(new Error('Version history is unavailable.'));
      return diff(root, hash);
    },
    [root],
  );
  return { versions: available ? data : NO_VERSIONS, loading, error, available, getDiff };
}

const LOADING_SUMMARY: VersionSummary = { loading: true, error: null, files: [] };

function requestSummary(root: string, hash: string, getDiff: (hash: string) => Promise<string>): Promise<VersionSummary> {
  const key = keyOf(root, hash);
  let pending = summaryInFlight.get(key);
  if (!pending) {
    pending = summaryLimit(() => loadDiffText(root, hash, getDiff)).then(
      (text) => {
        const summary: VersionSummary = { loading: false, error: null, files: summarizeVersionDiff(parseVersionDiff(text)) };
        summaryCache.set(key, summary);
        return summary;
      },
      (error: unknown): VersionSummary => ({ loading: false, error: messageOf(error), files: [] }),
    );
    pending.finally(() => summaryInFlight.delete(key));
    summaryInFlight.set(key, pending);
  }
  return pending;
}

/** Changed-file summaries of every listed version, each requested at most once per view. */
export function useVersionSummaries(
  root: string | null | undefined,
  versions: VersionEntry[],
  getDiff: (hash: string) => Promise<string>,
): Map<string, VersionSummary> {
  const [map, setMap] = useState(() => new Map<string, VersionSummary>());
  const requested = useRef(new Set<string>());
  const shownRoot = useRef(root);
  shownRoot.current = root;

  useEffect(() => {
    if (!root) {
      setMap(new Map());
      return;
    }
    setMap((previous) => {
      const next = new Map<string, VersionSummary>();
      for (const v of versions) {
        const before = previous.get(v.hash);
        next.set(v.hash, before && !before.loading ? before : (summaryCache.get(keyOf(root, v.hash)) ?? LOADING_SUMMARY));
      }
      return next;
    });
    for (const v of versions) {
      const key = keyOf(root, v.hash);
      if (summaryCache.has(key) || requested.current.has(key)) continue;
      requested.current.add(key);
      void requestSummary(root, v.hash, getDiff).then((summary) => {
        if (shownRoot.current !== root) return;
        setMap((current) => new Map(current).set(v.hash, summary));
      });
    }
  }, [root, versions, getDiff]);

  return root ? map : new Map();
}

export interface VersionDiffState {
  files: VersionDiffFile[];
  loading: boolean;
  error: string | null;
}

/** The changed files of one version. */
export function useVersionDiff(root: string | null | undefined, hash: string | null | undefined): VersionDiffState {
  const hasDiff = Boolean(oskel()?.project?.versionDiff);
  const key = root && hash && hasDiff ? keyOf(root, hash) : null;
  const load = useCallback((k: string) => {
    const [r, h] = k.split('\0');
    return loadDiffText(r, h, (hh) => oskel()!.project!.versionDiff!(r, hh));
  }, []);
  const { data, loading, error } = useCachedLoad({ key, cache: diffTextCache, empty: '', load });
  const files = useMemo(() => parseVersionDiff(data), [data]);
  return { files, loading, error };
}

export const VERSION_FILES_UNAVAILABLE = 'Version files are unavailable.';

async function loadFilePair(root: string, hash: string, path: string, beforePath: string | undefined): Promise<VersionFilePair> {
  const project = oskel()?.project;
  if (!project?.versionFileBefore || !project.versionFile) throw new Error(VERSION_FILES_UNAVAILABLE);
  const [before, at] = await Promise.allSettled([
    project.versionFileBefore(root, hash, beforePath || path),
    project.versionFile(root, hash, path),
  ]);
  if (before.status === 'rejected' && at.status === 'rejected') throw at.reason;
  return { original: before.status === 'fulfilled' ? before.value : '', modified: at.status === 'fulfilled' ? at.value : '' };
}

/** A changed file's text before and at a version; null until loaded (a failure shows a toast). */
export function useVersionFiles(
  root: string | null | undefined,
  hash: string | null | undefined,
  path: string | null | undefined,
  beforePath?: string | null,
  enabled = true,
): VersionFilePair | null {
  const toast = useToast();
  const key = enabled && oskel()?.project && root && hash && path ? keyOf(root, hash, path, beforePath ?? '') : null;
  const load = useCallback(async (k: string) => {
    const cached = filePairCache.get(k);
    if (cached) return cached;
    const [r, h, p, b] = k.split('\0');
    return loadFilePair(r, h, p, b || undefined);
  }, []);
  const onError = useCallback((error: unknown) => toast.notify(errorToastText(error, "Couldn't load this version"), 'error'), [toast]);
  const { data } = useCachedLoad<string, VersionFilePair | null>({ key, cache: filePairCache, empty: null, load, onError });
  return data;
}
