// Streamed text is applied at most once per animation frame, in one piece per conversation,
// and so is the final text that closes it: the answer's last piece then lands in a frame too,
// not in a render of its own between two frames.

type Flush = (conversationId: string, text: string | null, final: string | undefined) => void;

interface Queued {
  /** Streamed text, or null when only a final text is queued. */
  text: string | null;
  /** The final text, which replaces the run the queued text goes into. */
  final?: string;
}

const schedule = (cb: () => void): number =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : (setTimeout(cb, 16) as unknown as number);
const unschedule = (handle: number): void => {
  if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(handle);
  else clearTimeout(handle);
};

export class TokenBatcher {
  private queued = new Map<string, Queued>();
  private after: Array<() => void> = [];
  private frame: number | null = null;

  constructor(private readonly flushFn: Flush) {}

  queue(conversationId: string, text: string): void {
    const open = this.open(conversationId);
    open.text = (open.text ?? '') + text;
    this.schedule();
  }

  /** Queues the final text of the run the queued text goes into. */
  queueFinal(conversationId: string, text: string): void {
    this.open(conversationId).final = text;
    this.schedule();
  }

  /** The conversation's queued run that is still open: one that already has its final text is applied first. */
  private open(conversationId: string): Queued {
    if (this.queued.get(conversationId)?.final !== undefined) this.flush(conversationId);
    let open = this.queued.get(conversationId);
    if (!open) this.queued.set(conversationId, (open = { text: null }));
    return open;
  }

  /** Runs `fn` in the next frame's callback, after the queued text is applied. */
  inFrame(fn: () => void): void {
    this.after.push(fn);
    this.schedule();
  }

  private schedule(): void {
    if (this.frame === null) {
      this.frame = schedule(() => {
        this.frame = null;
        for (const id of [...this.queued.keys()]) this.flush(id);
        const after = this.after;
        this.after = [];
        for (const fn of after) fn();
      });
    }
  }

  /** Applies a conversation's queued text now. */
  flush(conversationId: string): void {
    const queued = this.queued.get(conversationId);
    if (queued === undefined) return;
    this.queued.delete(conversationId);
    this.flushFn(conversationId, queued.text, queued.final);
  }

  drop(conversationId: string): void {
    this.queued.delete(conversationId);
  }

  reset(): void {
    this.queued.clear();
    this.after = [];
    if (this.frame !== null) unschedule(this.frame);
    this.frame = null;
  }
}
