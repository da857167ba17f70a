// Telling listeners that the import queue changed, at most every `PUBLISH_MS`.

/**
 * Listeners hear of changes at most this often. Every change of a task re-renders what shows the
 * queue (the toast, and the Library's rows through `isIndexing`): a 100-file drop makes hundreds
 * of changes, which would otherwise cost a render each between one engine call and the next.
 */
export const PUBLISH_MS = 100;

export interface PublisherTimers {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/**
 * Listeners are told at once after a quiet spell, else once at the end of the spell, so the last
 * change is never left unheard. After `dispose` none is told again.
 */
export class ChangePublisher {
  private timer: unknown = null;
  private lastNotified = -Infinity;
  private disposed = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly timers: PublisherTimers) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  }

  changed(): void {
    if (this.timer !== null) return;
    const wait = this.lastNotified + PUBLISH_MS - Date.now();
    if (wait <= 0) this.notify();
    else
      this.timer = this.timers.setTimer(() => {
        this.timer = null;
        this.notify();
      }, wait);
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) this.timers.clearTimer(this.timer);
    this.timer = null;
    this.listeners.clear();
  }

  private notify(): void {
    if (this.disposed) return;
    this.lastNotified = Date.now();
    for (const fn of [...this.listeners]) fn();
  }
}
