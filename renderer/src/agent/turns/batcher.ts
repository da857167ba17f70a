// Streamed text is applied at most once per animation frame, in one piece per conversation.

type Flush = (conversationId: string, text: string) => void;

const schedule = (cb: () => void): number =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : (setTimeout(cb, 16) as unknown as number);
const unschedule = (handle: number): void => {
  if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(handle);
  else clearTimeout(handle);
};

export class TokenBatcher {
  private queued = new Map<string, string>();
  private frame: number | null = null;

  constructor(private readonly flushFn: Flush) {}

  queue(conversationId: string, text: string): void {
    this.queued.set(conversationId, (this.queued.get(conversationId) ?? '') + text);
    if (this.frame === null) {
      this.frame = schedule(() => {
        this.frame = null;
        for (const id of [...this.queued.keys()]) this.flush(id);
      });
    }
  }

  /** Applies a conversation's queued text now. */
  flush(conversationId: string): void {
    const text = this.queued.get(conversationId);
    if (text === undefined) return;
    this.queued.delete(conversationId);
    this.flushFn(conversationId, text);
  }

  drop(conversationId: string): void {
    this.queued.delete(conversationId);
  }

  reset(): void {
    this.queued.clear();
    if (this.frame !== null) unschedule(this.frame);
    this.frame = null;
  }
}
