// Runs the network's layout off the page's thread: the simulation lives in a worker, which seeds
// the new nodes, and sends the nodes' positions back after the cold start's ticks and at a bounded
// rate while it settles. Where no worker can start (tests under Node), the same simulation runs
// here on its own timer.
import { carriedMotion, seedMotion, simulate } from './layout';
import type { NetworkLink, NetworkNode } from './graph';
import { packKinds, unpackMotion, type LayoutReply, type LayoutRequest, type LayoutWork } from './layoutMessages';

export { carriedMotion };

export interface LayoutRun {
  stop(): void;
}

/** What a layout starts from. */
export interface LayoutInput {
  nodes: NetworkNode[];
  links: NetworkLink[];
  /** `links` as source and target indices. */
  pairs: Uint32Array;
  /** x, y, vx, vy a node, NaN for a node to seed (see `carriedMotion`). */
  motion: Float64Array;
  warm: boolean;
  size: { width: number; height: number };
}

export interface LayoutRunner {
  /**
   * Seeds and simulates the nodes. `onStep` runs each time new positions were written into the
   * nodes (the first time after the seeding and a cold start's ticks), with `settled` true on the
   * last one.
   */
  start(input: LayoutInput, onStep: (settled: boolean) => void): LayoutRun;
  dispose(): void;
  /** Whether the simulation runs in a worker (false: on the page's thread). */
  readonly inWorker: boolean;
  /** Where the worker's time went in the last layout it settled; null before one, or on the page. */
  readonly lastWork: LayoutWork | null;
}

function inPage(): LayoutRunner {
  return {
    inWorker: false,
    lastWork: null,
    start({ nodes, links, motion, warm, size }, onStep) {
      seedMotion(motion, size);
      unpackMotion(nodes, motion);
      const simulation = simulate(nodes, links, size, warm, false);
      simulation.on('tick', () => onStep(false)).on('end', () => onStep(true));
      queueMicrotask(() => onStep(false));
      simulation.restart();
      return { stop: () => simulation.stop() };
    },
    dispose() {},
  };
}

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./layoutWorker.ts', import.meta.url), { type: 'module', name: 'network-layout' });
  } catch (error) {
    console.error('[network] the layout worker could not start; laying out on the page instead', error);
    return null;
  }
}

/**
 * One runner per view; each `start` supersedes the run before it. The worker runs a layout to its
 * end without turning to its messages, so a run stopped before it settled ends its worker, and the
 * next run starts a new one. Replies that were on their way from an ended worker or an earlier run
 * are dropped.
 */
export function createLayoutRunner(): LayoutRunner {
  let worker = startWorker();
  if (!worker) return inPage();
  let generation = 0;
  let current: { gen: number; worker: Worker; nodes: NetworkNode[]; onStep: (settled: boolean) => void; settled: boolean } | null = null;
  let fallback: LayoutRunner | null = null;
  // The run the worker held when it failed, carried on here under the same generation.
  let rescued: { gen: number; run: LayoutRun } | null = null;
  let last: Parameters<LayoutRunner['start']> | null = null;
  let lastWork: LayoutWork | null = null;
  const listen = (from: Worker) => {
    from.addEventListener('message', (event: MessageEvent<LayoutReply>) => {
      const reply = event.data;
      if (!current || current.worker !== from || reply.gen !== current.gen) return;
      unpackMotion(current.nodes, reply.motion);
      if (reply.settled) current.settled = true;
      if (reply.work) lastWork = reply.work;
      current.onStep(reply.settled);
    });
    from.addEventListener('error', (event) => {
      if (from !== worker) return;
      // A worker that failed to load or crashed: the run in progress goes on here.
      console.error('[network] the layout worker failed; laying out on the page instead', event.message);
      from.terminate();
      worker = null;
      fallback = inPage();
      if (current && last) rescued = { gen: current.gen, run: fallback.start(...last) };
      current = null;
    });
  };
  listen(worker);
  /** Ends a worker still busy with a run. */
  const end = () => {
    worker?.terminate();
    worker = null;
  };
  return {
    get inWorker() {
      return fallback === null;
    },
    get lastWork() {
      return fallback === null ? lastWork : null;
    },
    start(input, onStep) {
      if (current && !current.settled) end();
      if (!fallback && !worker) {
        worker = startWorker();
        if (worker) listen(worker);
      }
      // No worker: the last one failed or a new one could not start, so the page lays out.
      if (!worker) return (fallback ??= inPage()).start(input, onStep);
      // Kept whole for a rescue: what goes to the worker is handed over, not copied.
      last = [{ ...input, motion: input.motion.slice() }, onStep];
      const gen = ++generation;
      current = { gen, worker, nodes: input.nodes, onStep, settled: false };
      const request: LayoutRequest = { gen, size: input.size, warm: input.warm, ...packKinds(input.nodes), motion: input.motion, links: input.pairs.slice() };
      worker.postMessage(request, [request.kinds.buffer, request.degrees.buffer, request.motion.buffer, request.links.buffer]);
      return {
        stop() {
          if (rescued?.gen === gen) rescued.run.stop();
          if (current?.gen !== gen) return;
          if (!current.settled) end();
          current = null;
        },
      };
    },
    dispose() {
      current = null;
      rescued?.run.stop();
      end();
    },
  };
}
