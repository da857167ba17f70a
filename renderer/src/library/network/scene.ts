// The network's drawing on a WebGL 2D renderer. The page's policy forbids eval, so the renderer's
// eval-free code paths are installed first; only the pieces drawn here are registered.
//
// Opening the network must never hold the page for long: the renderer starts in steps with the page
// free between them (its probe context, its own context, each shader's first use in a frame of its
// own), and the nodes and their labels are made a frame's worth of time at a time.
import 'pixi.js/unsafe-eval';
import 'pixi.js/graphics';
import 'pixi.js/mesh';
import 'pixi.js/particle-container';
import 'pixi.js/text-bitmap';
import { Container, Ticker } from 'pixi.js';
import { BUILD_BUDGET_MS } from './buildBudget';
import { documentColours } from './colours';
import { hoverNeighbourhood, type NetworkLink, type NetworkNode, type ViewTransform } from './graph';
import { createLinkLayer } from './linkLayer';
import { createNodeLayer } from './nodeLayer';
import { startRenderer } from './rendererStart';
import { discTexture, linkTexture } from './textures';
import { warmUp } from './warmUp';

export interface SceneState {
  transform: ViewTransform;
  hover: string | null;
  selected: string | null;
  savedKeys: ReadonlySet<string>;
}

export interface CitationScene {
  canvas: HTMLCanvasElement;
  setGraph(nodes: NetworkNode[], links: NetworkLink[]): void;
  setState(state: SceneState): void;
  destroy(): void;
  /** Frames drawn so far (a frame in which nothing changed is not drawn). */
  readonly drawnFrames: number;
  /** Every node and wanted label is made and the last change drawn: the picture is final. */
  readonly complete: boolean;
}

/** Starts the renderer inside `container`; the caller wires the pointer to `canvas` and calls `destroy`. */
export async function createCitationScene(container: HTMLElement): Promise<CitationScene> {
  const renderer = await startRenderer(document.createElement('canvas'), {
    width: Math.max(1, container.clientWidth),
    height: Math.max(1, container.clientHeight),
    resolution: window.devicePixelRatio || 1,
  });
  // The renderer's housekeeping (resource collection) runs on a ticker that would ask for every
  // animation frame forever; it runs inside the scene's own frames instead.
  Ticker.system.stop();
  // The renderer's own canvas: the one given, unless WebGL 2 was missing and another renderer made its own.
  const canvas = renderer.canvas as HTMLCanvasElement;
  Object.assign(canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', display: 'block' });

  const stage = new Container();
  // A render group: panning and zooming move one transform on the GPU, not every node's.
  const world = new Container({ isRenderGroup: true });
  const linkTex = linkTexture();
  const disc = discTexture();
  let colours = documentColours();
  const links = createLinkLayer(linkTex);
  const nodes = createNodeLayer(disc, colours);
  world.addChild(...links.views, ...nodes.views);
  stage.addChild(world);

  let state: SceneState | null = null;
  // What the last drawn frame showed; a frame that would show the same is skipped.
  let graphNodes: NetworkNode[] = [];
  let drawnPositions = new Float64Array(0);
  let drawnState: SceneState | null = null;
  let graphDirty = true;
  let sizeDirty = true;
  let drawnFrames = 0;
  let raf = 0;
  let destroyed = false;
  let warmedUp = false;
  // Frames are asked for by changes (a new state, graph or size), never by a standing loop, so a
  // settled network costs nothing. The view pushes its state on every layout step.
  const wake = () => {
    if (raf === 0 && !destroyed && warmedUp) raf = requestAnimationFrame(frame);
  };

  const pieces = { disc, link: linkTex, labelStyle: () => nodes.labelStyle };
  void warmUp(renderer, stage, pieces, () => destroyed)
    .then((done) => {
      if (!done) return;
      container.appendChild(canvas);
      warmedUp = true;
      wake();
    })
    .catch((error: unknown) => console.error('[network] preparing the drawing failed', error));

  const resize = new ResizeObserver(() => {
    renderer.resize(Math.max(1, container.clientWidth), Math.max(1, container.clientHeight));
    sizeDirty = true;
    wake();
  });
  resize.observe(container);

  function setGraph(nextNodes: NetworkNode[], nextLinks: NetworkLink[]) {
    colours = documentColours();
    nodes.setGraph(nextNodes, colours);
    links.setLinks(nextLinks);
    graphNodes = nextNodes;
    drawnPositions = new Float64Array(nextNodes.length * 2).fill(NaN);
    graphDirty = true;
    wake();
  }

  /** Copies the node positions; true when any differs from the last drawn frame. */
  const positionsMoved = () => {
    let moved = false;
    for (let i = 0; i < graphNodes.length; i++) {
      const { x = 0, y = 0 } = graphNodes[i];
      if (drawnPositions[2 * i] !== x || drawnPositions[2 * i + 1] !== y) {
        drawnPositions[2 * i] = x;
        drawnPositions[2 * i + 1] = y;
        moved = true;
      }
    }
    return moved;
  };

  function frame() {
    raf = 0;
    const s = state;
    if (!s) return;
    const started = performance.now();
    const until = started + BUILD_BUDGET_MS;
    const before = nodes.made;
    const built = nodes.makeDiscs(until);
    const added = nodes.made !== before;
    const moved = positionsMoved();
    const looksChanged = drawnState?.hover !== s.hover || drawnState?.selected !== s.selected || drawnState?.savedKeys !== s.savedKeys;
    const zoomed = drawnState?.transform.k !== s.transform.k;
    const panned = zoomed || drawnState?.transform.x !== s.transform.x || drawnState?.transform.y !== s.transform.y;
    if (!added && !moved && !looksChanged && !panned && !graphDirty && !sizeDirty && !nodes.labelsPending) return;
    const hovering = s.hover !== null;
    const near = hoverNeighbourhood(s.hover, links.links);
    if (moved || looksChanged || graphDirty) links.draw(s.hover, colours);
    const labelsMade = added || moved || looksChanged || zoomed || graphDirty || nodes.labelsPending ? nodes.draw(near, hovering, s, until) : 0;
    world.position.set(s.transform.x, s.transform.y);
    world.scale.set(s.transform.k);
    renderer.render(stage);
    Ticker.system.update(performance.now());
    drawnState = s;
    graphDirty = false;
    sizeDirty = false;
    drawnFrames++;
    if (added || labelsMade > 0) nodes.adjustQuotas(performance.now() - started, added, labelsMade > 0);
    if (!built || nodes.labelsPending) wake();
  }
  return {
    canvas,
    setGraph,
    setState(next) {
      state = next;
      wake();
    },
    destroy() {
      destroyed = true;
      cancelAnimationFrame(raf);
      resize.disconnect();
      nodes.clear();
      stage.destroy({ children: true });
      disc.destroy(true);
      linkTex.destroy(true);
      links.destroy();
      renderer.destroy({ removeView: true });
    },
    get drawnFrames() {
      return drawnFrames;
    },
    get complete() {
      return warmedUp && raf === 0 && nodes.allMade && !nodes.labelsPending;
    },
  };
}
