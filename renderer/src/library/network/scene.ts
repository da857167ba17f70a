// The network's drawing. Where a worker can have a WebGL context, the page hands its canvas over to
// a drawing worker and only sends it the graph, the view's state and the positions: starting the
// renderer, making its context and linking its programs then hold no page task. Elsewhere the same
// drawing runs on the page, started in steps with the page free between them.
import { testProbe } from '../../bridge';
import { documentColours } from './colours';
import { linkPairs, movedPositions, packGraph, type DrawReply, type DrawRequest } from './drawMessages';
import type { NetworkLink, NetworkNode } from './graph';
import type { SceneState } from './sceneCore';

export type { SceneState } from './sceneCore';

export interface CitationScene {
  canvas: HTMLCanvasElement;
  /** `pairs`, the links as source and target indices, when the caller has them already. */
  setGraph(nodes: NetworkNode[], links: NetworkLink[], pairs?: Uint32Array): void;
  setState(state: SceneState): void;
  destroy(): void;
  /** Frames drawn so far (a frame in which nothing changed is not drawn). */
  readonly drawnFrames: number;
  /** Every node and wanted label is made and the last change drawn: the picture is final. */
  readonly complete: boolean;
  /** Whether the drawing runs in a worker (false: on the page's thread). */
  readonly inWorker: boolean;
}

/** How long after a worker's frame the page keeps updating so that it shows (see `showNewFrame`). */
const SHOW_FOR_MS = 300;
/**
 * How long the drawing worker may take to answer its start before the page draws instead. Loading
 * the renderer and starting software WebGL on a busy machine takes seconds; this only catches a
 * worker that will never answer.
 */
const WORKER_START_LIMIT_MS = 20_000;

/** The limit above; tests shorten it. */
function workerStartLimit(): number {
  const limit = testProbe('network')?.drawStartLimitMs;
  return typeof limit === 'number' && limit > 0 ? limit : WORKER_START_LIMIT_MS;
}

export const viewSize = (container: HTMLElement) => ({ width: Math.max(1, container.clientWidth), height: Math.max(1, container.clientHeight) });

export function sceneCanvas(): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  Object.assign(canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', display: 'block' });
  return canvas;
}

/**
 * Starts the renderer inside `container`; the caller wires the pointer to `canvas` and calls
 * `destroy`. `onFailure` hears of a drawing that stopped after it started.
 */
export async function createCitationScene(container: HTMLElement, onFailure: (message: string) => void = () => {}): Promise<CitationScene> {
  const inWorker = await sceneInWorker(container, onFailure);
  if (inWorker) return inWorker;
  // The renderer comes to the page only when it draws here.
  const { sceneOnPage } = await import('./scenePage');
  // A worker that had no WebGL for the drawing would have none to start the GPU with either.
  return sceneOnPage(container, !workersCannotDraw);
}

// Set once a worker has said it has no WebGL here: that does not change while the page lives, so
// later views draw on the page at once instead of starting a worker only to hear it again.
let workersCannotDraw = false;
// Why, when it was heard ahead of any view: said once, as the first view draws on the page.
let untoldReason: string | null = null;

/** How long `prepareDrawing` waits for a worker's answer. */
const PROBE_LIMIT_MS = 10_000;

/** Whether a worker here can make a WebGL 2 context, asked of a worker that makes one of its own. */
function workerHasWebGl(): Promise<boolean> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./gpuWarmWorker.ts', import.meta.url), { type: 'module', name: 'network-webgl-probe' });
    const end = (settle: () => void) => {
      clearTimeout(timer);
      worker.terminate();
      settle();
    };
    const timer = setTimeout(() => end(() => reject(new Error(`no answer from the WebGL probe within ${PROBE_LIMIT_MS / 1000} s`))), PROBE_LIMIT_MS);
    worker.addEventListener('message', (event: MessageEvent<boolean>) => end(() => resolve(event.data === true)));
    worker.addEventListener('error', (event) => end(() => reject(new Error(event.message || 'the WebGL probe failed'))));
  });
}

/**
 * Readies the drawing ahead of the first view (at idle): asks whether a worker can draw here and,
 * where none can, loads the page's drawing (the drawing library, most of a megabyte to compile),
 * so that the first view neither waits for the drawing worker's refusal nor compiles the library
 * between two frames. Answers where views will draw.
 */
export async function prepareDrawing(): Promise<'worker' | 'page'> {
  const canHandOver = typeof Worker !== 'undefined' && typeof HTMLCanvasElement.prototype.transferControlToOffscreen === 'function';
  if (canHandOver && !workersCannotDraw) {
    if (await workerHasWebGl()) return 'worker';
    workersCannotDraw = true;
    untoldReason = 'no WebGL 2 context in a worker';
  }
  await import('./scenePage');
  return 'page';
}

/** The drawing in a worker over the canvas handed to it; null where workers cannot draw with WebGL. */
async function sceneInWorker(container: HTMLElement, onFailure: (message: string) => void): Promise<CitationScene | null> {
  // Tests check the drawing on the page as well, and a worker asked again.
  const probe = testProbe('network');
  if (probe?.drawOnPage === true) return null;
  if (workersCannotDraw && probe?.askWorkerAgain !== true) {
    if (untoldReason) console.warn(`[network] drawing on the page: ${untoldReason}`);
    untoldReason = null;
    return null;
  }
  if (typeof Worker === 'undefined' || typeof HTMLCanvasElement.prototype.transferControlToOffscreen !== 'function') {
    console.warn('[network] drawing on the page: this engine cannot hand a canvas to a worker');
    return null;
  }
  const canvas = sceneCanvas();
  const size = viewSize(container);
  let worker: Worker;
  try {
    worker = new Worker(new URL('./drawWorker.ts', import.meta.url), { type: 'module', name: 'network-drawing' });
  } catch (error) {
    console.warn('[network] drawing on the page: the drawing worker could not start', error);
    return null;
  }
  const offscreen = canvas.transferControlToOffscreen();
  const send = (request: DrawRequest, transfer: Transferable[] = []) => worker.postMessage(request, transfer);
  send({ type: 'start', canvas: offscreen, ...size, resolution: window.devicePixelRatio || 1, colours: documentColours() }, [offscreen]);

  // WebKitGTK puts a worker's new frame on screen only at the page's next rendering update, which
  // the worker's frame alone does not cause, and the frame may reach the page after the worker's
  // news of it. So for a while after each such news the page asks for animation frames, which
  // are rendering updates. (A style change would too, but makes Chromium composite every frame.)
  let showing = 0;
  let showUntil = 0;
  const keepShowing = () => {
    showing = performance.now() < showUntil ? requestAnimationFrame(keepShowing) : 0;
  };
  const showNewFrame = () => {
    showUntil = performance.now() + SHOW_FOR_MS;
    if (showing === 0) showing = requestAnimationFrame(keepShowing);
  };
  // What the worker last said it drew, and for which graph or state.
  let drawn = { seq: 0, drawnFrames: 0, complete: false };
  let seq = 0;
  // Starting until the worker answers its start; then running, or abandoned when it took too long.
  let phase: 'starting' | 'running' | 'abandoned' = 'starting';
  const limit = workerStartLimit();
  const started = await new Promise<DrawReply | { type: 'silent' }>((resolve) => {
    const timer = setTimeout(() => resolve({ type: 'silent' }), limit);
    const answer = (reply: DrawReply) => {
      clearTimeout(timer);
      resolve(reply);
    };
    worker.addEventListener('message', (event: MessageEvent<DrawReply>) => {
      if (phase === 'abandoned') return;
      const reply = event.data;
      if (reply.type === 'frame') {
        showNewFrame();
        drawn = reply;
      } else if (reply.type === 'failed') fail(reply.message);
      else answer(reply);
    });
    worker.addEventListener('error', (event) => {
      if (phase === 'abandoned') return;
      console.error('[network] the drawing worker failed', event.message);
      fail(event.message || 'The drawing stopped');
    });
    // Before the start this is the answer to it; after, the drawing stopped and the user is told.
    const fail = (message: string) => {
      if (phase === 'running') onFailure(message);
      else answer({ type: 'failed', message });
    };
  });
  if (started.type !== 'started') {
    if (started.type === 'silent') {
      phase = 'abandoned';
      console.error(`[network] drawing on the page: the drawing worker did not answer its start within ${limit / 1000} s`);
    } else if (started.type === 'unavailable') {
      workersCannotDraw = true;
      console.warn(`[network] drawing on the page: ${started.reason}`);
    } else if (started.type === 'failed') {
      console.error(`[network] drawing on the page: the drawing worker failed to start: ${started.message}`);
    }
    worker.terminate();
    return null;
  }
  phase = 'running';
  container.appendChild(canvas);

  let nodes: NetworkNode[] = [];
  let sentPositions = new Float64Array(0);
  let state: SceneState | null = null;
  let sentKeys: ReadonlySet<string> | null = null;
  let flushing = false;
  // Every change made in one task goes over in one message.
  const flush = () => {
    flushing = false;
    if (!state) return;
    const positions = movedPositions(nodes, sentPositions) ?? undefined;
    const savedKeys = state.savedKeys === sentKeys ? undefined : [...state.savedKeys];
    sentKeys = state.savedKeys;
    send({ type: 'state', seq: ++seq, transform: state.transform, hover: state.hover, selected: state.selected, savedKeys, positions }, positions ? [positions.buffer] : []);
  };
  const resize = new ResizeObserver(() => send({ type: 'resize', ...viewSize(container) }));
  resize.observe(container);

  return {
    canvas,
    inWorker: true,
    setGraph(nextNodes, links, pairs = linkPairs(nextNodes, links)) {
      nodes = nextNodes;
      sentPositions = new Float64Array(nodes.length * 2).fill(NaN);
      movedPositions(nodes, sentPositions);
      const { graph, transfer } = packGraph(nodes, pairs);
      send({ type: 'graph', seq: ++seq, graph, colours: documentColours() }, transfer);
    },
    setState(next) {
      state = next;
      if (flushing) return;
      flushing = true;
      queueMicrotask(flush);
    },
    destroy() {
      resize.disconnect();
      cancelAnimationFrame(showing);
      // The context goes with the worker.
      worker.terminate();
      canvas.remove();
    },
    get drawnFrames() {
      return drawn.drawnFrames;
    },
    get complete() {
      return !flushing && showing === 0 && drawn.seq === seq && drawn.complete;
    },
  };
}
