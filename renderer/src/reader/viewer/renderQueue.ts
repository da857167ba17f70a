interface Job {
  urgency: () => number;
  run: () => Promise<unknown>;
}

/**
 * Drawing work of one document's pages, run one at a time (by default), the most urgent first;
 * urgency is read when a slot frees, so it follows the scrolling. pdf.js draws on the main
 * thread: pages drawn all at once take turns and each is late; in turn, the page in view is
 * done first.
 */
export class RenderQueue {
  private pending: Job[] = [];
  private running = 0;

  constructor(private readonly slots = 1) {}

  /** Queues `run`; the returned function drops it if it has not started. */
  add(urgency: () => number, run: () => Promise<unknown>): () => void {
    const job = { urgency, run };
    this.pending.push(job);
    this.pump();
    return () => {
      this.pending = this.pending.filter((j) => j !== job);
    };
  }

  private pump() {
    while (this.running < this.slots && this.pending.length > 0) {
      let best = 0;
      let lowest = Infinity;
      this.pending.forEach((job, i) => {
        const u = job.urgency();
        if (u < lowest) {
          lowest = u;
          best = i;
        }
      });
      const [job] = this.pending.splice(best, 1);
      this.running++;
      void job
        .run()
        .catch(() => {})
        .finally(() => {
          this.running--;
          // The next job starts after a frame: what was just drawn reaches the screen first.
          nextFrame(() => this.pump());
        });
    }
  }
}

const nextFrame = (fn: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => fn()) : setTimeout(fn, 0));

/** How far an element's centre lies from the centre of its scroll area, in pixels: lower is more urgent. */
export function distanceFromView(el: Element | null, root: Element | null): number {
  if (!el || !root) return Infinity;
  const a = el.getBoundingClientRect();
  const b = root.getBoundingClientRect();
  return Math.abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2);
}
