import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { oskel, useEngineClient, type EngineClient } from '../../bridge';
import { invalidatePaperDetail, rememberPdfPath } from '../model';
import { countTasks, freshPaperId, ImportQueue, isActiveTask, type ImportCounts, type ImportInput, type ImportQueueItem, type IndexJob } from './importQueue';

/** The queue as views read it. */
export interface ImportQueueValue {
  tasks: ImportQueueItem[];
  active: boolean;
  counts: ImportCounts;
  isIndexing: (paperId: string) => boolean;
  version: number;
  start: (items: readonly ImportInput[]) => void;
  cancel: (id: string) => void;
  trackIndex: (job: IndexJob, paper: { paperId: string; title: string }) => void;
  dismiss: () => void;
}

const ImportQueueContext = createContext<ImportQueueValue | null>(null);

/** Holds the one import queue of the app shell; it outlives every tab switch. */
export function ImportQueueProvider({ children }: { children?: ReactNode }) {
  const client = useEngineClient();
  // The queue asks for the client at each step: the one current then, after a reconnect too.
  const clientRef = useRef<EngineClient | null>(client);
  clientRef.current = client;
  const [queue] = useState(
    () =>
      new ImportQueue({
        client: () => clientRef.current,
        bridge: () => oskel()?.library,
        readText: (file) => file.text(),
        rememberPdfPath,
        invalidatePaperDetail,
        newPaperId: freshPaperId,
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
        log: (...args) => console.warn(...args),
      }),
  );
  useEffect(() => () => queue.dispose(), [queue]);
  const snap = useSyncExternalStore(
    (fn) => queue.subscribe(fn),
    () => queue.snapshot(),
  );
  const value = useMemo<ImportQueueValue>(() => {
    const indexing = new Set(snap.tasks.filter((t) => t.status === 'indexing' && t.paperId).map((t) => t.paperId!));
    return {
      tasks: snap.tasks,
      active: snap.tasks.some(isActiveTask),
      counts: countTasks(snap.tasks),
      isIndexing: (paperId) => indexing.has(paperId),
      version: snap.version,
      start: (items) => queue.start(items),
      cancel: (id) => queue.cancel(id),
      trackIndex: (job, paper) => queue.trackIndex(job, paper),
      dismiss: () => queue.dismiss(),
    };
  }, [snap, queue]);
  return <ImportQueueContext.Provider value={value}>{children}</ImportQueueContext.Provider>;
}

export function useImportQueue(): ImportQueueValue {
  const value = useContext(ImportQueueContext);
  if (!value) throw new Error('useImportQueue must be used inside ImportQueueProvider');
  return value;
}

/** The queue, or null for views that may render without the provider. */
export const useOptionalImportQueue = (): ImportQueueValue | null => useContext(ImportQueueContext);
