// The import queue without React: tasks, the import loop (a few PDFs at a time), cancellation
// and the polling of indexing jobs. The engine client, the host bridge and the timers are injected, so
// the whole state machine runs under test with fakes.
import { errorText, isNotFound } from '../../bridge';
import type { ReferenceRecord } from '../model/paper';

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

export interface IndexJob {
  id: string;
  status: string;
  detail?: string | null;
}

export interface ImportCounts {
  importing: number;
  indexing: number;
  ready: number;
  failed: number;
  duplicate: number;
}

/** What the queue needs of the engine client. */
export interface QueueClient {
  references: {
    import(body: { content: string; format: 'bibtex' | 'ris' | 'auto' }): Promise<any>;
    importPdf(body: { file_path: string; paper_id?: string }): Promise<any>;
    remove(id: string): Promise<void>;
    citations(id: string): Promise<any>;
    fetchCitations(id: string): Promise<any>;
  };
  indexing: { paper(body: { paper_id: string; file_path: string }): Promise<any> };
  jobs: { get(id: string): Promise<any> };
}

/** What the queue needs of the host bridge's library object. */
export interface QueueBridge {
  storePdf?: (paperId: string, sourcePath: string) => Promise<{ path: string }>;
  removePdfs?: (paperId: string) => Promise<unknown>;
  pathForFile?: (file: File) => string;
  /** Why a file of a host drop carries no bytes, or "" when it was read. */
  dropReadError?: (file: File) => string;
}

export interface QueueDeps {
  client(): QueueClient | null;
  bridge(): QueueBridge | undefined;
  readText(file: File): Promise<string>;
  rememberPdfPath(paperId: string, path: string): void;
  invalidatePaperDetail(paperId: string): void;
  /** A fresh paper id: the store folder a PDF is copied to before the engine reads it. */
  newPaperId(): string;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  log(...args: unknown[]): void;
}

export type ImportInput = string | File;

/** A fresh paper id: the PDF store folder a pick is copied to before the engine reads it. */
export const freshPaperId = (): string => `paper_${crypto.randomUUID().replaceAll('-', '').slice(0, 16)}`;

export const POLL_MS = 1_000;
/** Once no file is importing, the last files' jobs are asked after this soon, not a whole period later. */
export const POLL_SOON_MS = 200;
/**
 * PDFs imported at once. Each file costs a few round trips (the copy into the store, the
 * engine's import, the start of its indexing) that mostly wait; overlapping a few keeps the
 * engine busy instead of idle between them, without flooding it.
 */
export const IMPORT_CONCURRENCY = 6;
/**
 * Listeners hear of changes at most this often. Every change of a task re-renders what shows the
 * queue (the toast, and the Library's rows through `isIndexing`): a 100-file drop makes hundreds
 * of changes, which would otherwise cost a render each between one engine call and the next.
 */
export const PUBLISH_MS = 100;
export const AUTO_DISMISS_MS = 5_000;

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

const grouped = new Intl.NumberFormat('en-US');

interface ImportReply {
  added?: number;
  duplicates?: number;
  skipped?: number;
  parsed?: number;
  skipped_entries?: { citekey?: string | null; line?: number | null; position?: number; reason?: string }[];
  duplicate_entries?: { citekey?: string | null; line?: number | null; title?: string }[];
}

/** "Added 3,987 · 847 already in library · 5 skipped": what a text import did with every entry. */
export function importSummary(reply: ImportReply): string {
  const added = Number(reply.added ?? 0) || 0;
  const dup = Number(reply.duplicates ?? 0) || 0;
  const skipped = Number(reply.skipped ?? 0) || 0;
  const parts = added > 0 || dup + skipped === 0 ? [`Added ${grouped.format(added)}`] : [];
  if (dup > 0) parts.push(`${grouped.format(dup)} already in library`);
  if (skipped > 0) parts.push(`${grouped.format(skipped)} skipped`);
  return parts.join(' · ');
}

const entryName = (e: { citekey?: string | null; line?: number | null; position?: number }) =>
  `${e.citekey ? `“${e.citekey}”` : `entry ${e.position ?? '?'}`}${e.line ? ` (line ${e.line})` : ''}`;

/** One line per entry not added: the skipped ones first, then those already in the library. */
export function importReport(reply: ImportReply): string[] {
  const skipped = (reply.skipped_entries ?? []).map((e) => `Skipped ${entryName(e)}: ${e.reason || 'not read'}`);
  const dups = (reply.duplicate_entries ?? []).map((e) => `Already in library: ${entryName(e)}${e.title ? ` ${e.title}` : ''}`);
  return [...skipped, ...dups];
}


const FINAL_JOB = new Set(['completed', 'failed', 'cancelled']);
const TEXT_FORMATS: Record<string, 'bibtex' | 'ris' | 'auto'> = { bib: 'bibtex', ris: 'ris', txt: 'auto' };

export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

const isFinal = (job: IndexJob | null | undefined): job is IndexJob => !!job && FINAL_JOB.has(job.status);
const jobFailure = (job: IndexJob) => job.detail || TEXTS.indexFailed;

export interface QueueSnapshot {
  tasks: ImportQueueItem[];
  version: number;
}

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

/**
 * One queue per app shell. Invariants: tasks start in drop order; at most `IMPORT_CONCURRENCY`
 * PDFs are "importing" at once, yet the engine reads them one at a time in drop order; a text
 * file (BibTeX, RIS, text) imports alone, after everything dropped before it and before anything
 * dropped after it; so which of two copies of a work is added never depends on timing. The poll
 * timer runs exactly while some task is "indexing"; after `dispose` no answer changes the tasks.
 */
export class ImportQueue {
  private tasks: ImportQueueItem[] = [];
  private version = 0;
  private counter = 0;
  private readonly inputs = new Map<string, ImportInput>();
  private readonly cancelled = new Set<string>();
  private newPapers: string[] = [];
  private workers = 0;
  private running = 0;
  private textRunning = false;
  private waiting: (() => void)[] = [];
  private engineTurn: Promise<void> = Promise.resolve();
  private pollTimer: unknown = null;
  private dismissTimer: unknown = null;
  private publishTimer: unknown = null;
  private lastNotified = -Infinity;
  private disposed = false;
  private readonly listeners = new Set<() => void>();
  private snap: QueueSnapshot = { tasks: [], version: 0 };

  constructor(private readonly deps: QueueDeps) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  }

  snapshot(): QueueSnapshot {
    return this.snap;
  }

  dispose(): void {
    this.disposed = true;
    this.stopPolling();
    if (this.dismissTimer !== null) this.deps.clearTimer(this.dismissTimer);
    this.dismissTimer = null;
    if (this.publishTimer !== null) this.deps.clearTimer(this.publishTimer);
    this.publishTimer = null;
    this.listeners.clear();
  }

  start(items: readonly ImportInput[]): void {
    if (items.length === 0 || this.disposed) return;
    const added = items.map((input) => {
      const name = typeof input === 'string' ? baseName(input) : input.name;
      const task: ImportQueueItem = { id: this.nextId(), name, ext: extensionOf(name), status: 'queued', detail: null, paperId: null, jobId: null };
      this.inputs.set(task.id, input);
      return task;
    });
    this.commit([...this.tasks, ...added]);
    this.pump();
  }

  cancel(id: string): void {
    this.cancelled.add(id);
    const task = this.find(id);
    if (task?.status === 'queued') {
      this.inputs.delete(id);
      this.update(id, { status: 'cancelled', detail: null });
    }
  }

  trackIndex(job: IndexJob, { paperId, title }: { paperId: string; title: string }): void {
    if (this.disposed) return;
    const task: ImportQueueItem = { id: this.nextId(), name: title || paperId, ext: 'pdf', status: 'indexing', detail: null, paperId, jobId: job.id };
    if (isFinal(job)) {
      Object.assign(task, job.status === 'completed' ? { status: 'ready' } : { status: 'failed', detail: jobFailure(job) });
      this.commit([...this.tasks, task]);
      this.jobEnded(paperId);
    } else {
      this.commit([...this.tasks, task]);
    }
  }

  dismiss(): void {
    this.commit(this.tasks.filter(isActiveTask));
  }

  // -- the import loop ------------------------------------------------------------------------

  /** Starts workers up to the limit while tasks wait; the last one to end fetches cited works. */
  private pump(): void {
    while (!this.disposed && this.workers < IMPORT_CONCURRENCY && this.tasks.some((t) => t.status === 'queued')) {
      this.workers++;
      void this.work().finally(() => {
        if (--this.workers > 0 || this.disposed) return;
        this.pollSoon();
        void this.prefetchCitations();
      });
    }
  }

  /** Until one ends. */
  private slotFreed(): Promise<void> {
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  private async work(): Promise<void> {
    for (;;) {
      if (this.disposed) return;
      // Takes the first queued task; finding it and marking it run without a pause between.
      const task = this.tasks.find((t) => t.status === 'queued');
      if (!task) return;
      if (this.cancelled.has(task.id)) {
        this.forget(task.id);
        this.update(task.id, { status: 'cancelled', detail: null });
        continue;
      }
      const text = task.ext in TEXT_FORMATS;
      if (this.textRunning || (text && this.running > 0)) {
        await this.slotFreed();
        continue;
      }
      this.running++;
      this.textRunning = text;
      this.update(task.id, { status: 'importing' });
      try {
        await this.process(task.id);
      } finally {
        this.running--;
        if (text) this.textRunning = false;
        const waiting = this.waiting;
        this.waiting = [];
        for (const resume of waiting) resume();
      }
    }
  }

  private async process(id: string): Promise<void> {
    const task = this.find(id);
    const input = this.inputs.get(id);
    const client = this.deps.client();
    try {
      if (!task || input === undefined || !client) return this.fail(id, TEXTS.noEngine);
      if (task.ext in TEXT_FORMATS) await this.importText(id, task.ext, input, client);
      else await this.importPdf(id, input, client);
    } catch (error) {
      this.fail(id, messageOf(error) || TEXTS.importFailed);
    } finally {
      this.forget(id);
    }
  }

  private async importText(id: string, ext: string, input: ImportInput, client: QueueClient): Promise<void> {
    if (typeof input === 'string') return this.fail(id, TEXTS.unsupported);
    // A file of a host drop that could not be read arrives empty: say so instead of "nothing found".
    const unreadable = this.deps.bridge()?.dropReadError?.(input) ?? '';
    if (unreadable !== '') return this.fail(id, `${TEXTS.unreadable} (${unreadable})`);
    let content: string;
    try {
      content = await this.deps.readText(input);
    } catch (error) {
      return this.fail(id, messageOf(error) || TEXTS.readFailed);
    }
    if (this.cancelled.has(id)) return this.update(id, { status: 'cancelled', detail: null });
    if (content.trim() === '') return this.fail(id, TEXTS.noReferences);
    const reply = await client.references.import({ content, format: TEXT_FORMATS[ext]! });
    const added = Number(reply?.added ?? 0) || 0;
    const imported: { paper?: ReferenceRecord }[] = Array.isArray(reply?.imported) ? reply.imported : [];
    for (const entry of imported) if (entry?.paper?.paper_id) this.newPapers.push(entry.paper.paper_id);
    // Every entry is accounted for: the counts on the task, each entry not added by name.
    const detail = importSummary(reply ?? {});
    const report = importReport(reply ?? {});
    if (added > 0) {
      this.bump();
      this.update(id, { status: 'ready', detail, report });
    } else if (reply?.parsed === 0) {
      // Nothing recognised is not the same as everything known already.
      this.fail(id, TEXTS.noReferences);
    } else if ((Number(reply?.duplicates ?? 0) || 0) > 0) {
      this.update(id, { status: 'duplicate', detail, report });
    } else {
      this.update(id, { status: 'failed', detail, report });
    }
  }

  // The engine reads only files in the PDF store (or an opened folder): the user's pick is copied
  // into the store first, under the id the new paper will have, and the engine reads that copy.
  // Whatever does not become a new paper gives its copy back.
  private async importPdf(id: string, input: ImportInput, client: QueueClient): Promise<void> {
    const bridge = this.deps.bridge();
    const path = typeof input === 'string' ? input : bridge?.pathForFile?.(input) ?? '';
    if (path === '' || !bridge?.storePdf) return this.fail(id, TEXTS.noPath);
    const newId = this.deps.newPaperId();
    // A copy that cannot be given back stays in the store unused; the import's own outcome stands.
    const discard = () =>
      Promise.resolve(bridge.removePdfs?.(newId)).catch((error: unknown) => console.error(`[library] could not remove the unused stored copy ${newId}:`, error));
    const turn = this.takeEngineTurn();
    let stored: { path: string };
    let reply: any;
    try {
      stored = await bridge.storePdf(newId, path);
    } catch (error) {
      turn.done();
      throw error;
    }
    try {
      await turn.mine;
      reply = await client.references.importPdf({ file_path: stored.path, paper_id: newId });
    } catch (error) {
      turn.done();
      await discard();
      throw error;
    }
    turn.done();
    return this.imported(id, reply, stored, discard, client);
  }

  /**
   * The engine reads the PDFs one at a time, in drop order, while their copies and the starts
   * of their indexing overlap: of two files of one work, the first dropped is the one added.
   * The turn is taken before the first pause, so tasks take turns in the order they started.
   */
  private takeEngineTurn(): { mine: Promise<void>; done: () => void } {
    const previous = this.engineTurn;
    let done!: () => void;
    const finished = new Promise<void>((resolve) => (done = resolve));
    this.engineTurn = Promise.all([previous, finished]).then(() => {});
    return { mine: previous, done };
  }

  private async imported(id: string, reply: any, stored: { path: string }, discard: () => Promise<unknown>, client: QueueClient): Promise<void> {
    const paper: ReferenceRecord | undefined = reply?.paper ?? undefined;
    const created = !!paper?.paper_id && !reply?.already_in_library;
    if (this.cancelled.has(id)) {
      let undone: string | null = null;
      if (created)
        await client.references.remove(paper!.paper_id).catch((error: unknown) => {
          console.error(`[library] a cancelled import's paper ${paper!.paper_id} could not be removed:`, error);
          undone = `Couldn't remove the paper it had already added: ${errorText(error)}`;
        });
      await discard();
      return this.update(id, { status: 'cancelled', detail: undone });
    }
    if (!created) await discard();
    if (!paper?.paper_id) return this.fail(id, TEXTS.unidentified);
    const paperId = paper.paper_id;
    if (reply.already_in_library) {
      const why = typeof reply.reason === 'string' && reply.reason !== '' ? ` — ${reply.reason}` : '';
      return this.update(id, { status: 'duplicate', detail: `${TEXTS.duplicate}${why}`, paperId });
    }
    this.update(id, { status: 'indexing', paperId, detail: paper.doi ? null : TEXTS.noDoi });
    this.newPapers.push(paperId);
    this.bump();
    try {
      this.deps.rememberPdfPath(paperId, stored.path);
      const job: IndexJob = await client.indexing.paper({ paper_id: paperId, file_path: stored.path });
      this.applyJob(id, job);
    } catch (error) {
      this.deps.log('[import] index failed for', paperId, error);
      this.update(id, { status: 'ready', detail: `${TEXTS.indexFailed}: ${messageOf(error) || TEXTS.importFailed}` });
    }
  }

  private applyJob(id: string, job: IndexJob): void {
    if (FINAL_JOB.has(job.status)) {
      const task = this.find(id);
      this.update(id, job.status === 'completed' ? { status: 'ready', jobId: job.id } : { status: 'failed', jobId: job.id, detail: jobFailure(job) });
      if (task?.paperId) this.jobEnded(task.paperId);
    } else {
      this.update(id, { status: 'indexing', jobId: job.id });
    }
  }

  private async prefetchCitations(): Promise<void> {
    const ids = this.newPapers;
    this.newPapers = [];
    const client = this.deps.client();
    if (ids.length === 0 || !client) return;
    for (const id of ids) {
      if (this.disposed) return;
      try {
        const stored = await client.references.citations(id);
        if (Array.isArray(stored) && stored.length === 0) await client.references.fetchCitations(id);
      } catch {
        // Cited works are a convenience; the next open of the paper asks again.
      }
    }
  }

  // -- polling -------------------------------------------------------------------------------

  private syncPolling(): void {
    const indexing = this.tasks.some((t) => t.status === 'indexing');
    if (indexing && this.pollTimer === null && !this.disposed) {
      this.pollTimer = this.deps.setTimer(() => this.tick(), POLL_MS);
      void this.poll();
    } else if (!indexing) {
      this.stopPolling();
    }
  }

  private pollSoon(): void {
    if (this.pollTimer === null) return;
    this.deps.clearTimer(this.pollTimer);
    this.pollTimer = this.deps.setTimer(() => this.tick(), POLL_SOON_MS);
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) this.deps.clearTimer(this.pollTimer);
    this.pollTimer = null;
  }

  private tick(): void {
    this.pollTimer = null;
    if (this.disposed || !this.tasks.some((t) => t.status === 'indexing')) return;
    this.pollTimer = this.deps.setTimer(() => this.tick(), POLL_MS);
    void this.poll();
  }

  private async poll(): Promise<void> {
    const client = this.deps.client();
    if (!client) return;
    const watched = this.tasks.filter((t) => t.status === 'indexing' && t.jobId !== null);
    await Promise.all(
      watched.map(async (task) => {
        let job: IndexJob;
        try {
          job = await client.jobs.get(task.jobId!);
        } catch (error) {
          // A job the engine no longer knows will never finish.
          if (isNotFound(error)) this.endPolled(task.id, { status: 'failed', detail: TEXTS.interrupted });
          return;
        }
        if (isFinal(job)) {
          this.endPolled(task.id, job.status === 'completed' ? { status: 'ready' } : { status: 'failed', detail: jobFailure(job) });
        }
      }),
    );
  }

  private endPolled(id: string, patch: Partial<ImportQueueItem>): void {
    const task = this.find(id);
    if (this.disposed || task?.status !== 'indexing') return;
    this.update(id, patch);
    if (task.paperId) this.jobEnded(task.paperId);
  }

  // -- state ---------------------------------------------------------------------------------

  private jobEnded(paperId: string): void {
    this.deps.invalidatePaperDetail(paperId);
    this.bump();
  }

  private fail(id: string, detail: string): void {
    this.update(id, { status: 'failed', detail });
  }

  private bump(): void {
    this.version++;
    this.publish();
  }

  private forget(id: string): void {
    this.inputs.delete(id);
    this.cancelled.delete(id);
  }

  private nextId(): string {
    this.counter++;
    return `imp_${this.counter}`;
  }

  private find(id: string): ImportQueueItem | undefined {
    return this.tasks.find((t) => t.id === id);
  }

  private update(id: string, patch: Partial<ImportQueueItem>): void {
    if (this.disposed) return;
    this.commit(this.tasks.map((t) => (t.id === id ? { ...t, ...patch } : t)));
  }

  private commit(tasks: ImportQueueItem[]): void {
    if (this.disposed) return;
    this.tasks = tasks;
    this.syncPolling();
    this.syncAutoDismiss();
    this.publish();
  }

  // The timer starts when every task has become ready and stops when that ends. A task that
  // reports entries it did not add stays until dismissed, so the report can be read.
  private syncAutoDismiss(): void {
    const allReady = this.tasks.length > 0 && this.tasks.every((t) => t.status === 'ready' && !t.report?.length);
    if (allReady === (this.dismissTimer !== null)) return;
    if (this.dismissTimer !== null) {
      this.deps.clearTimer(this.dismissTimer);
      this.dismissTimer = null;
      return;
    }
    this.dismissTimer = this.deps.setTimer(() => {
      this.dismissTimer = null;
      this.dismiss();
    }, AUTO_DISMISS_MS);
  }

  // The snapshot is always current; listeners are told at once after a quiet spell, else once
  // at the end of the spell, so the last change is never left unheard.
  private publish(): void {
    this.snap = { tasks: this.tasks, version: this.version };
    if (this.publishTimer !== null) return;
    const wait = this.lastNotified + PUBLISH_MS - Date.now();
    if (wait <= 0) this.notify();
    else
      this.publishTimer = this.deps.setTimer(() => {
        this.publishTimer = null;
        this.notify();
      }, wait);
  }

  private notify(): void {
    if (this.disposed) return;
    this.lastNotified = Date.now();
    for (const fn of [...this.listeners]) fn();
  }
}
