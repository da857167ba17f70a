// Starting the network's WebGL renderer without holding the page for long: the GPU side is started
// off the page first, then the renderer is made in steps, each in a task of its own with a frame
// shown before it.
import { autoDetectRenderer, getMaxFragmentPrecision, getTestContext, WebGLRenderer, type Renderer } from 'pixi.js';
import { webgl2Context } from './webglContext';

/** Textures one batch of sprites may mix: the network uses a handful, and a shorter batch shader compiles faster. */
const BATCH_TEXTURES = 2;

/** Lets the page run (input, other tasks) before the next step. */
const breathe = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * On the page, also lets a frame be shown before the next step: a step that only waits for a task
 * of its own can still follow the last one before the page renders, and the two hold one frame.
 */
export const afterFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/** How long the page waits for the GPU to start off its thread before it goes on regardless. */
const GPU_START_WAIT_MS = 5000;

/**
 * Starts the GPU side from a worker, where waiting for it holds no one; resolves once it has
 * started, or at once where workers cannot make a WebGL context (then the page's first context
 * waits for it as before).
 */
function startGpuOffThePage(): Promise<void> {
  if (typeof Worker === 'undefined') return Promise.resolve();
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL('./gpuWarmWorker.ts', import.meta.url), { type: 'module', name: 'network-gpu-start' });
    } catch (error) {
      console.warn('[network] could not start the GPU off the page', error);
      resolve();
      return;
    }
    const done = () => {
      clearTimeout(timer);
      worker.terminate();
      resolve();
    };
    const timer = setTimeout(done, GPU_START_WAIT_MS);
    worker.addEventListener('message', done);
    worker.addEventListener('error', (event) => {
      console.warn('[network] could not start the GPU off the page', event.message);
      done();
    });
  });
}

export interface RendererOptions {
  width: number;
  height: number;
  resolution: number;
  /**
   * On the page: start the GPU side from a worker first. Not worth a worker's start where a worker
   * already said it can make no WebGL context.
   */
  gpuFromWorker?: boolean;
}

/**
 * The WebGL renderer on `canvas`, started in steps with the page free between them: the drawing
 * library's own small probe context and its shader-precision query, then the view's context, then
 * the renderer over it. Made directly rather than by the library's automatic choice, which first
 * makes and throws away a context of its own only to see whether WebGL is there.
 */
export async function startRenderer(canvas: HTMLCanvasElement | OffscreenCanvas, options: RendererOptions): Promise<Renderer> {
  const { gpuFromWorker = true, ...size } = options;
  const common = { ...size, backgroundAlpha: 0, antialias: false, autoDensity: true, skipExtensionImports: true } as const;
  // In a worker (drawing off the page) the steps hold no one: only the page waits for frames.
  const onPage = typeof document !== 'undefined';
  const pause = onPage ? afterFrame : breathe;
  if (onPage && gpuFromWorker) await startGpuOffThePage();
  getTestContext();
  await pause();
  getMaxFragmentPrecision();
  await pause();
  const width = Math.round(options.width * options.resolution);
  const height = Math.round(options.height * options.resolution);
  // On the page the context is made on a canvas of one pixel and its drawing buffer grown to the
  // view's size in the next step: making a context at the view's size (with a software rasteriser)
  // costs about as much again as making it.
  canvas.width = onPage ? 1 : width;
  canvas.height = onPage ? 1 : height;
  const gl = webgl2Context(canvas);
  if (!gl) {
    console.warn('[network] WebGL 2 is not available; trying the other renderers');
    return autoDetectRenderer({ ...common, preference: 'webgpu' });
  }
  if (onPage) {
    await pause();
    canvas.width = width;
    canvas.height = height;
  }
  // The context's drawing buffer is made on the GPU side after this returns; the renderer's first
  // questions to the context would wait for it.
  await new Promise((resolve) => setTimeout(resolve, 16));
  if (onPage) await pause();
  const renderer = new WebGLRenderer();
  await renderer.init({ ...common, canvas, context: gl });
  renderer.limits.maxBatchableTextures = Math.min(renderer.limits.maxBatchableTextures, BATCH_TEXTURES);
  return renderer;
}
