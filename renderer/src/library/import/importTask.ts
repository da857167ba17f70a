// One file's task in the import queue: its statuses, the counts derived from them, and the texts
// the queue shows for them.

export type ImportStatus = 'queued' | 'importing' | 'indexing' | 'ready' | 'duplicate' | 'failed' | 'cancelled';

export interface ImportQueueItem {
  id: string;
  name: string;
  ext: string;
  status: ImportStatus;
  detail: string | null;
  paperId: string | null;
  jobId: string | null;
  /** Entries of a file that were not added, each with its name and reason ("Skipped “key” (line 12): no title or DOI"). */
  report?: string[];
}

export interface ImportCounts {
  importing: number;
  indexing: number;
  ready: number;
  failed: number;
  duplicate: number;
}

/** A path from the host's picker, or a file of a drop. */
export type ImportInput = string | File;

export interface QueueSnapshot {
  tasks: ImportQueueItem[];
  version: number;
}

export const TEXTS = {
  noEngine: 'The engine isn’t ready',
  unsupported: 'Unsupported file',
  readFailed: 'read failed',
  unreadable: 'The file is unreadable or too large',
  noReferences: 'No references found',
  noPath: 'Couldn’t read the file path',
  unidentified: 'Couldn’t identify this PDF',
  duplicate: 'Already in library',
  noDoi: 'No DOI — review later',
  importFailed: 'Import failed',
  indexFailed: 'Indexing failed',
  interrupted: 'Indexing interrupted',
} as const;

// Every counter a test or the toast reads is derived from the tasks.
export function countTasks(tasks: readonly ImportQueueItem[]): ImportCounts {
  const counts: ImportCounts = { importing: 0, indexing: 0, ready: 0, failed: 0, duplicate: 0 };
  for (const t of tasks) {
    if (t.status === 'importing' || t.status === 'queued') counts.importing++;
    else if (t.status === 'indexing' || t.status === 'ready' || t.status === 'failed' || t.status === 'duplicate') counts[t.status]++;
  }
  return counts;
}

export const isActiveTask = (t: ImportQueueItem) => t.status === 'queued' || t.status === 'importing' || t.status === 'indexing';
