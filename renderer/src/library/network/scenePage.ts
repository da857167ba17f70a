// The network's drawing on the page's thread, where no worker can draw: the page's policy forbids
// eval, so the renderer's eval-free code paths are installed first; only the pieces drawn here are
// registered.
import 'pixi.js/unsafe-eval';
import 'pixi.js/graphics';
import 'pixi.js/mesh';
import 'pixi.js/particle-container';
import 'pixi.js/text-bitmap';
import { documentColours } from './colours';
import { afterFrame, startRenderer } from './rendererStart';
import { sceneCanvas, viewSize, type CitationScene } from './scene';
import { createSceneCore } from './sceneCore';

/**
 * The drawing on the page's thread. Its canvas joins the page hidden, in a frame of its own once
 * the renderer has started: the first showing of a WebGL canvas holds the page for tens of
 * milliseconds, which on top of the warm-up's last step made one long frame. It is shown once
 * every piece was drawn once.
 */
export async function sceneOnPage(container: HTMLElement, gpuFromWorker: boolean): Promise<CitationScene> {
  const size = viewSize(container);
  const renderer = await startRenderer(sceneCanvas(), { ...size, resolution: window.devicePixelRatio || 1, gpuFromWorker });
  // The renderer's own canvas: the one given, unless WebGL 2 was missing and another renderer made its own.
  const canvas = renderer.canvas as HTMLCanvasElement;
  Object.assign(canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', display: 'block', opacity: '0', pointerEvents: 'none' });
  container.appendChild(canvas);
  await afterFrame();
  const core = createSceneCore(renderer, documentColours(), { onWarmedUp: () => Object.assign(canvas.style, { opacity: '', pointerEvents: '' }) });
  const resize = new ResizeObserver(() => core.resize(container.clientWidth, container.clientHeight));
  resize.observe(container);
  return {
    canvas,
    inWorker: false,
    setGraph: (nodes, links) => core.setGraph(nodes, links, documentColours()),
    setState: (state) => core.setState(state),
    destroy() {
      resize.disconnect();
      core.destroy();
    },
    get drawnFrames() {
      return core.drawnFrames;
    },
    get complete() {
      return core.complete;
    },
  };
}
