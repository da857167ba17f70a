import { useEffect, useState } from 'react';
import { errorText, useEngineClient } from '../../bridge';

export interface IndexingStatus {
  status: 'idle' | 'indexing' | 'done' | 'error';
  detail: string | null;
}

export const INDEX_POLL_MS = 800;
const FINAL = new Set(['completed', 'failed', 'cancelled']);
interface Job {
  id: string;
  status: string;
  detail?: string | null;
}

/** Keeps the engine's search index of the folder fresh; each refresh re-indexes with force. */
export function useProjectIndexing(root: string | null, refreshCount: number): IndexingStatus {
  const client = useEngineClient();
  const [state, setState] = useState<IndexingStatus>({ status: 'idle', detail: null });
  useEffect(() => {
    if (!client || !root) {
      setState({ status: 'idle', detail: null });
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = (job: Job) => {
      if (!live) return;
      if (FINAL.has(job.status)) {
        setState({ status: job.status === 'completed' ? 'done' : 'error', detail: job.detail ?? null });
        return;
      }
      setState({ status: 'indexing', detail: job.detail ?? null });
      timer = setTimeout(() => {
        (client.jobs.get(job.id) as Promise<Job>).then(settle, fail);
      }, INDEX_POLL_MS);
    };
    const fail = (error: unknown) => live && setState({ status: 'error', detail: errorText(error) });
    setState({ status: 'indexing', detail: null });
    (client.indexing.project({ project_root: root, force: refreshCount > 0 }) as Promise<Job>).then(settle, fail);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [client, root, refreshCount]);
  return state;
}
