import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DrawReply, DrawRequest } from './drawMessages';

// What the worker loaded of the drawing, and the requests its drawing was given.
const loaded = vi.hoisted(() => ({ pixi: false, drawing: false, early: [] as DrawRequest[], later: [] as DrawRequest[] }));
vi.mock('pixi.js', () => {
  loaded.pixi = true;
  return {};
});
vi.mock('./workerDrawing', () => {
  loaded.drawing = true;
  return {
    startDrawing: async (_start: DrawRequest, reply: (message: DrawReply) => void, early: readonly DrawRequest[]) => {
      loaded.early = [...early];
      reply({ type: 'started' });
      return (request: DrawRequest) => loaded.later.push(request);
    },
  };
});

/** The worker's global scope: messages in, replies out. */
function workerScope() {
  const scope = new EventTarget() as EventTarget & { postMessage: (message: DrawReply) => void };
  const replies: DrawReply[] = [];
  scope.postMessage = (message) => replies.push(message);
  const send = (request: Partial<DrawRequest>) => scope.dispatchEvent(new MessageEvent('message', { data: request }));
  return { scope, replies, send };
}

const canvas = (context: object | null) => ({ getContext: () => context }) as unknown as OffscreenCanvas;
const start = (c: OffscreenCanvas) => ({ type: 'start', canvas: c, width: 10, height: 10, resolution: 1, colours: {} }) as unknown as DrawRequest;
const state = (n: number) => ({ type: 'state', seq: n }) as unknown as DrawRequest;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('drawing worker', () => {
  beforeEach(() => {
    vi.resetModules();
    Object.assign(loaded, { pixi: false, drawing: false, early: [], later: [] });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('answers at once, loading nothing of the drawing, where a worker has no WebGL', async () => {
    const worker = workerScope();
    vi.stubGlobal('self', worker.scope);
    await import('./drawWorker');
    worker.send(start(canvas(null)));
    await settle();
    expect(worker.replies).toEqual([{ type: 'unavailable', reason: 'no WebGL 2 context in a worker' }]);
    expect(loaded).toMatchObject({ pixi: false, drawing: false });
  });

  it('with WebGL, loads the drawing and gives it what came before it was ready, then the rest in order', async () => {
    const worker = workerScope();
    vi.stubGlobal('self', worker.scope);
    await import('./drawWorker');
    worker.send(start(canvas({})));
    worker.send(state(1));
    worker.send(state(2));
    await settle();
    worker.send(state(3));
    expect(worker.replies).toEqual([{ type: 'started' }]);
    expect(loaded.drawing).toBe(true);
    expect(loaded.early.map((r) => (r as { seq: number }).seq)).toEqual([1, 2]);
    expect(loaded.later.map((r) => (r as { seq: number }).seq)).toEqual([3]);
  });
});
