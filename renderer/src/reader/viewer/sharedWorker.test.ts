import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The worker's thread: counted, and told when it is ended.
class FakeThread {
  static made: FakeThread[] = [];
  terminated = false;
  constructor() {
    FakeThread.made.push(this);
  }
  terminate() {
    this.terminated = true;
  }
}

const fakePdfJs = {
  PDFWorker: {
    create: ({ port }: { port: FakeThread }) => ({ port, destroyed: false, destroy() { this.destroyed = true; } }),
  },
} as never;

const task = () => ({ destroyed: 0, destroy() { this.destroyed += 1; return Promise.resolve(); } });

describe('the worker shared by open documents', () => {
  beforeEach(() => {
    FakeThread.made = [];
    vi.stubGlobal('Worker', FakeThread);
    vi.resetModules();
  });
  afterEach(() => vi.unstubAllGlobals());

  it('ends its thread when the last open document closes, and the next document gets a fresh one', async () => {
    const { onSharedWorker } = await import('./pdfjs');
    const workers: unknown[] = [];
    const open = () => onSharedWorker(fakePdfJs, (worker) => (workers.push(worker), task()));
    const a = open();
    const b = open();
    expect(workers[0]).toBe(workers[1]);
    expect(FakeThread.made).toHaveLength(1);

    await a.destroy();
    await a.destroy(); // a second close of the same document counts once
    expect(a.destroyed).toBe(2);
    expect(FakeThread.made[0]!.terminated).toBe(false); // b still reads from it

    await b.destroy();
    expect(FakeThread.made[0]!.terminated).toBe(true);
    expect((workers[0] as { destroyed: boolean }).destroyed).toBe(true);
    // A fresh thread is started at once, so the next document does not wait for one.
    expect(FakeThread.made).toHaveLength(2);
    expect(FakeThread.made[1]!.terminated).toBe(false);

    const c = open();
    expect(workers[2]).not.toBe(workers[0]);
    expect((workers[2] as { port: FakeThread }).port).toBe(FakeThread.made[1]);
    expect(FakeThread.made).toHaveLength(2);
    await c.destroy();
    expect(FakeThread.made[1]!.terminated).toBe(true);
  });
});
