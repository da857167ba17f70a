import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A worker's thread: counted, and told when it is ended.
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

type FakeWorker = { port: FakeThread; destroyed: boolean };
const fakePdfJs = {
  PDFWorker: {
    create: ({ port }: { port: FakeThread }) => ({ port, destroyed: false, destroy() { this.destroyed = true; } }),
  },
} as never;

const task = () => ({ destroyed: 0, destroy() { this.destroyed += 1; return Promise.resolve(); } });
const ended = () => FakeThread.made.map((t) => t.terminated);

describe('the workers of open documents', () => {
  beforeEach(() => {
    FakeThread.made = [];
    vi.stubGlobal('Worker', FakeThread);
    vi.resetModules();
  });
  afterEach(() => vi.unstubAllGlobals());

  it('gives each document a worker started ahead of it and ends that worker when the document closes', async () => {
    const { onOwnWorker } = await import('./pdfjs');
    const workers: FakeWorker[] = [];
    const open = () => onOwnWorker(fakePdfJs, (worker) => (workers.push(worker as never), task()));
    const a = open();
    // The next document's worker is already starting.
    expect(FakeThread.made).toHaveLength(2);
    const b = open();
    expect(workers[1]!.port).toBe(FakeThread.made[1]);
    expect(workers[0]).not.toBe(workers[1]);
    expect(ended()).toEqual([false, false, false]);

    // Closing a ends only its own thread, with whatever it left in progress there.
    await a.destroy();
    await a.destroy(); // a second close of the same document counts once
    expect(a.destroyed).toBe(2);
    expect(ended()).toEqual([true, false, false]);
    expect(workers[0]!.destroyed).toBe(true);
    await b.destroy();
    expect(ended()).toEqual([true, true, false]);
  });

  it('ends the worker of a document that could not be opened', async () => {
    const { onOwnWorker } = await import('./pdfjs');
    expect(() => onOwnWorker(fakePdfJs, () => { throw new Error('no such file'); })).toThrow('no such file');
    expect(ended()).toEqual([true, false]);
  });
});
