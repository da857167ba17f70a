// The indexing jobs of imported PDFs: what a finished job makes of its task, one round of asking
// the engine after the watched jobs, and the timer that repeats the rounds while any is running.
import { isNotFound } from '../../bridge';
import { TEXTS, type ImportQueueItem } from './importTask';
import type { QueueClient } from './queueDeps';

export interface IndexJob {
  id: string;
  status: string;
  detail?: string | null;
}

export const POLL_MS = 1_000;
/** Once no file is importing, the last files' jobs are asked after this soon, not a whole period later. */
export const POLL_SOON_MS = 200;

const FINAL_JOB = new Set(['completed', 'failed', 'cancelled']);

export const isFinalStatus = (status: string): boolean => FINAL_JOB.has(status);

export const isFinal = (job: IndexJob | null | undefined): job is IndexJob => !!job && isFinalStatus(job.status);

/** What a finished job makes of its task. */
export const jobOutcome = (job: IndexJob): Partial<ImportQueueItem> =>
  job.status === 'completed' ? { status: 'ready' } : { status: 'failed', detail: job.detail || TEXTS.indexFailed };

/**
 * Asks once after each watched task's job; `end` hears of every job that has finished, and of
 * every job the engine no longer knows. Other failures leave the task for the next round.
 */
export function pollJobs(
  client: QueueClient,
  watched: readonly ImportQueueItem[],
  end: (taskId: string, patch: Partial<ImportQueueItem>) => void,
): Promise<unknown> {
  return Promise.all(
    watched.map(async (task) => {
      let job: IndexJob;
      try {
        job = await client.jobs.get(task.jobId!);
      } catch (error) {
        // A job the engine no longer knows will never finish.
        if (isNotFound(error)) end(task.id, { status: 'failed', detail: TEXTS.interrupted });
        return;
      }
      if (isFinal(job)) end(task.id, jobOutcome(job));
    }),
  );
}

export interface PollTimerDeps {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  /** Whether some task is "indexing". */
  indexing(): boolean;
  /** Starts one round of asking after the jobs. */
  poll(): void;
}

/**
 * Runs exactly while some task is "indexing" (its owner calls `sync` after every change): a
 * round at once when it starts, then one a period. After `dispose` it never starts again.
 */
export class PollTimer {
  private timer: unknown = null;
  private disposed = false;

  constructor(private readonly deps: PollTimerDeps) {}

  sync(): void {
    const indexing = this.deps.indexing();
    if (indexing && this.timer === null && !this.disposed) {
      this.timer = this.deps.setTimer(() => this.tick(), POLL_MS);
      this.deps.poll();
    } else if (!indexing) {
      this.stop();
    }
  }

  /** Brings the next round forward, if the timer runs. */
  soon(): void {
    if (this.timer === null) return;
    this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => this.tick(), POLL_SOON_MS);
  }

  dispose(): void {
    this.disposed = true;
    this.stop();
  }

  private stop(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  private tick(): void {
    this.timer = null;
    if (this.disposed || !this.deps.indexing()) return;
    this.timer = this.deps.setTimer(() => this.tick(), POLL_MS);
    this.deps.poll();
  }
}
