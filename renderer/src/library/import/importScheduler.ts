// When each queued file's import runs: a few PDFs at once, the engine reading them one at a time
// in drop order, and a text file alone.
import { isTextFile } from './importFileNames';

/**
 * PDFs imported at once. Each file costs a few round trips (the copy into the store, the
 * engine's import, the start of its indexing) that mostly wait; overlapping a few keeps the
 * engine busy instead of idle between them, without flooding it.
 */
export const IMPORT_CONCURRENCY = 6;

export interface ScheduledTask {
  id: string;
  ext: string;
}

/** What the scheduler needs of the queue that owns the tasks. */
export interface SchedulerHost {
  disposed(): boolean;
  /** The first task still queued, in drop order. */
  firstQueued(): ScheduledTask | undefined;
  /** Ends a queued task the user cancelled before it started; true when it did. */
  dropCancelled(id: string): boolean;
  /** Marks the task as importing. */
  begin(id: string): void;
  /** Imports the task's file. */
  process(id: string): Promise<void>;
  /** The last worker has ended: nothing is queued or importing. */
  idle(): void;
}

/**
 * Invariants: tasks start in drop order; at most `IMPORT_CONCURRENCY` PDFs are importing at once,
 * yet they take the engine's turn one at a time in the order they started; a text file imports
 * alone, after everything dropped before it and before anything dropped after it. So which of two
 * copies of a work is added never depends on timing.
 */
export class ImportScheduler {
  private workers = 0;
  private running = 0;
  private textRunning = false;
  private waiting: (() => void)[] = [];
  private turn: Promise<void> = Promise.resolve();

  constructor(private readonly host: SchedulerHost) {}

  /** Starts workers up to the limit while tasks wait. */
  pump(): void {
    while (!this.host.disposed() && this.workers < IMPORT_CONCURRENCY && this.host.firstQueued() !== undefined) {
      this.workers++;
      void this.work().finally(() => {
        if (--this.workers > 0 || this.host.disposed()) return;
        this.host.idle();
      });
    }
  }

  /**
   * The engine reads the PDFs one at a time, in drop order, while their copies and the starts
   * of their indexing overlap: of two files of one work, the first dropped is the one added.
   * The turn is taken before the first pause, so tasks take turns in the order they started.
   */
  engineTurn(): { mine: Promise<void>; done: () => void } {
    const previous = this.turn;
    let done!: () => void;
    const finished = new Promise<void>((resolve) => (done = resolve));
    this.turn = Promise.all([previous, finished]).then(() => {});
    return { mine: previous, done };
  }

  /** Until one ends. */
  private slotFreed(): Promise<void> {
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  private async work(): Promise<void> {
    for (;;) {
      if (this.host.disposed()) return;
      // Takes the first queued task; finding it and marking it run without a pause between.
      const task = this.host.firstQueued();
      if (!task) return;
      if (this.host.dropCancelled(task.id)) continue;
      const text = isTextFile(task.ext);
      if (this.textRunning || (text && this.running > 0)) {
        await this.slotFreed();
        continue;
      }
      this.running++;
      this.textRunning = text;
      this.host.begin(task.id);
      try {
        await this.host.process(task.id);
      } finally {
        this.running--;
        if (text) this.textRunning = false;
        const waiting = this.waiting;
        this.waiting = [];
        for (const resume of waiting) resume();
      }
    }
  }
}
