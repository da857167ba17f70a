// The import queue without React: it wires the task list to the scheduler (when each file
// imports), the import of one file, the polling of indexing jobs and the publishing of changes.
// The engine client, the host bridge and the timers are injected, so the whole state machine runs
// under test with fakes. This file is the queue's public entry.
import { errorText } from '../../bridge';
import type { ReferenceRecord } from '../model/paper';
import { ChangePublisher } from './changePublisher';
import { baseName, extensionOf, isTextFile, textFormatOf } from './importFileNames';
import { importReport, importSummary } from './importReport';
import { ImportScheduler } from './importScheduler';
import { TEXTS, isActiveTask, type ImportInput, type ImportQueueItem, type QueueSnapshot } from './importTask';
import { PollTimer, isFinal, isFinalStatus, jobOutcome, pollJobs, type IndexJob } from './jobPolling';
import type { QueueClient, QueueDeps } from './queueDeps';

export { TEXTS, countTasks, isActiveTask, type ImportCounts, type ImportInput, type ImportQueueItem, type ImportStatus, type QueueSnapshot } from './importTask';
export { importReport, importSummary } from './importReport';
export { baseName, extensionOf } from './importFileNames';
export { POLL_MS, POLL_SOON_MS, type IndexJob } from './jobPolling';
export { IMPORT_CONCURRENCY } from './importScheduler';
export { PUBLISH_MS } from './changePublisher';
export { freshPaperId, type QueueBridge, type QueueClient, type QueueDeps } from './queueDeps';

export const AUTO_DISMISS_MS = 5_000;

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

/**
 * One queue per app shell. Invariants: the scheduler's (drop order, a few PDFs at once, a text
 * file alone); the poll timer runs exactly while some task is "indexing"; after `dispose` no
 * answer changes the tasks.
 */
export class ImportQueue {
  private tasks: ImportQueueItem[] = [];
  private version = 0;
  private counter = 0;
  private readonly inputs = new Map<string, ImportInput>();
  private readonly cancelled = new Set<string>();
  private newPapers: string[] = [];
  private dismissTimer: unknown = null;
  private disposed = false;
  private snap: QueueSnapshot = { tasks: [], version: 0 };
  private readonly publisher: ChangePublisher;
  private readonly poller: PollTimer;
  private readonly scheduler: ImportScheduler;

  constructor(private readonly deps: QueueDeps) {
    this.publisher = new ChangePublisher(deps);
    this.poller = new PollTimer({
      setTimer: (fn, ms) => deps.setTimer(fn, ms),
      clearTimer: (handle) => deps.clearTimer(handle),
      indexing: () => this.tasks.some((t) => t.status === 'indexing'),
      poll: () => void this.poll(),
    });
    this.scheduler = new ImportScheduler({
      disposed: () => this.disposed,
      firstQueued: () => this.tasks.find((t) => t.status === 'queued'),
      dropCancelled: (id) => {
        if (!this.cancelled.has(id)) return false;
        this.forget(id);
        this.update(id, { status: 'cancelled', detail: null });
        return true;
      },
      begin: (id) => this.update(id, { status: 'importing' }),
      process: (id) => this.process(id),
      // The last worker to end fetches cited works.
      idle: () => {
        this.poller.soon();
        void this.prefetchCitations();
      },
    });
  }

  subscribe(fn: () => void): () => void {
    return this.publisher.subscribe(fn);
  }

  snapshot(): QueueSnapshot {
    return this.snap;
  }

  dispose(): void {
    this.disposed = true;
    this.poller.dispose();
    if (this.dismissTimer !== null) this.deps.clearTimer(this.dismissTimer);
    this.dismissTimer = null;
    this.publisher.dispose();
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
    this.scheduler.pump();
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
      Object.assign(task, jobOutcome(job));
      this.commit([...this.tasks, task]);
      this.jobEnded(paperId);
    } else {
      this.commit([...this.tasks, task]);
    }
  }

  dismiss(): void {
    this.commit(this.tasks.filter(isActiveTask));
  }

  // -- the import of one file -----------------------------------------------------------------

  private async process(id: string): Promise<void> {
    const task = this.find(id);
    const input = this.inputs.get(id);
    const client = this.deps.client();
    try {
      if (!task || input === undefined || !client) return this.fail(id, TEXTS.noEngine);
      if (isTextFile(task.ext)) await this.importText(id, task.ext, input, client);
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
    const reply = await client.references.import({ content, format: textFormatOf(ext) });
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
    const turn = this.scheduler.engineTurn();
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
    if (isFinalStatus(job.status)) {
      const task = this.find(id);
      this.update(id, { ...jobOutcome(job), jobId: job.id });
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

  private async poll(): Promise<void> {
    const client = this.deps.client();
    if (!client) return;
    const watched = this.tasks.filter((t) => t.status === 'indexing' && t.jobId !== null);
    await pollJobs(client, watched, (taskId, patch) => this.endPolled(taskId, patch));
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
    this.poller.sync();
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

  // The snapshot is always current; the publisher decides when listeners hear of it.
  private publish(): void {
    this.snap = { tasks: this.tasks, version: this.version };
    this.publisher.changed();
  }
}
