// The network's drawing on a WebGL 2D renderer, wherever it runs: on the page, or in a worker over a
// canvas the page handed over. It knows nothing of the document: its size and colours are given.
//
// Opening the network must never hold the thread it runs on for long: each shader's first use is
// in a frame of its own, and the nodes and their labels are made a frame's worth of time at a time.
import { Container, Ticker, type Renderer } from 'pixi.js';
import { BUILD_BUDGET_MS, makingCost } from './buildBudget';
import type { NetworkColours } from './colours';
import { copyPositions, hoverNeighbourhood, type NetworkLink, type NetworkNode, type ViewTransform } from './graph';
import { createLinkLayer } from './linkLayer';
import { createNodeLayer } from './nodeLayer';
import { discTexture, linkTexture } from './textures';
import { warmUp } from './warmUp';

/** How long nothing must change before the last picture is rendered once more (see `repeatLastFrame`). */
const REPEAT_AFTER_MS = 50;

export interface SceneState {
  transform: ViewTransform;
  hover: string | null;
  selected: string | null;
  savedKeys: ReadonlySet<string>;
}

export interface SceneCore {
  setGraph(nodes: NetworkNode[], links: NetworkLink[], colours: NetworkColours): void;
  setState(state: SceneState): void;
  resize(width: number, height: number): void;
  destroy(): void;
  readonly drawnFrames: number;
  readonly complete: boolean;
}

export interface SceneCoreHooks {
  /** Every piece was drawn once off the visible area: the drawing may be shown. */
  onWarmedUp?(): void;
  /** After every frame asked for, drawn or not (nothing had changed). */
  afterFrame?(): void;
  /**
   * Render the last picture once more when nothing changed for a moment. WebKitGTK shows a
   * worker's canvas one frame late: a picture appears only once another follows it. Not in the
   * next frame: while the user drags, that would render every picture twice.
   */
  repeatLastFrame?: boolean;
}

export function createSceneCore(renderer: Renderer, initialColours: NetworkColours, hooks: SceneCoreHooks): SceneCore {
  // The renderer's housekeeping (resource collection) runs on a ticker that would ask for every
  // animation frame forever; it runs inside the scene's own frames instead.
  Ticker.system.stop();
  const stage = new Container();
  // A render group: panning and zooming move one transform on the GPU, not every node's.
  const world = new Container({ isRenderGroup: true });
  const linkTex = linkTexture();
  const disc = discTexture();
  let colours = initialColours;
  const links = createLinkLayer(linkTex);
  const nodes = createNodeLayer(disc, colours, renderer.resolution);
  world.addChild(...links.views, ...nodes.views);

  let state: SceneState | null = null;
  // What the last drawn frame showed; a frame that would show the same is skipped.
  let graphNodes: NetworkNode[] = [];
  let drawnPositions = new Float64Array(0);
  let drawnState: SceneState | null = null;
  let graphDirty = true;
  let sizeDirty = true;
  let drawnFrames = 0;
  let lastRenderMs = 0;
  let raf = 0;
  let destroyed = false;
  let warmedUp = false;
  let repeatTimer: ReturnType<typeof setTimeout> | 0 = 0;
  // Frames are asked for by changes (a new state, graph or size), never by a standing loop, so a
  // settled network costs nothing.
  const wake = () => {
    if (raf === 0 && !destroyed && warmedUp) raf = requestAnimationFrame(frame);
  };

  const pieces = { disc, link: linkTex, labelStyle: () => nodes.labelStyle };
  void warmUp(renderer, stage, pieces, () => destroyed)
    .then((done) => {
      if (!done) return;
      // Only now: the warm-up's frames draw nothing but their one new piece each (an empty link
      // mesh would draw, and first use its program, in the first of them).
      stage.addChild(world);
      warmedUp = true;
      hooks.onWarmedUp?.();
      wake();
      hooks.afterFrame?.();
    })
    .catch((error: unknown) => console.error('[network] preparing the drawing failed', error));

  /** Copies the node positions; true when any differs from the last drawn frame. */
  const positionsMoved = () => copyPositions(graphNodes, drawnPositions);

  /** Draws what changed; false when nothing had. */
  function draw(): boolean {
    const s = state;
    if (!s) return false;
    const started = performance.now();
    const until = started + BUILD_BUDGET_MS;
    const before = nodes.made;
    const built = nodes.makeDiscs(until);
    const discsMs = performance.now() - started;
    const added = nodes.made !== before;
    const moved = positionsMoved();
    const looksChanged = drawnState?.hover !== s.hover || drawnState?.selected !== s.selected || drawnState?.savedKeys !== s.savedKeys;
    const zoomed = drawnState?.transform.k !== s.transform.k;
    const panned = zoomed || drawnState?.transform.x !== s.transform.x || drawnState?.transform.y !== s.transform.y;
    if (!added && !moved && !looksChanged && !panned && !graphDirty && !sizeDirty && !nodes.labelsPending) return false;
    const hovering = s.hover !== null;
    const near = hoverNeighbourhood(s.hover, links.links);
    if (moved || looksChanged || graphDirty) links.draw(s.hover, colours);
    const labels = added || moved || looksChanged || zoomed || graphDirty || nodes.labelsPending ? nodes.draw(near, hovering, s, until) : { made: 0, ms: 0 };
    world.position.set(s.transform.x, s.transform.y);
    world.scale.set(s.transform.k);
    const rendering = performance.now();
    renderer.render(stage);
    const renderMs = performance.now() - rendering;
    Ticker.system.update(performance.now());
    drawnState = s;
    graphDirty = false;
    sizeDirty = false;
    drawnFrames++;
    if (added || labels.made > 0) nodes.adjustQuotas(makingCost(discsMs + labels.ms, renderMs, lastRenderMs), added, labels.made > 0);
    lastRenderMs = renderMs;
    if (!built || nodes.labelsPending) wake();
    return true;
  }

  const repeat = () => {
    repeatTimer = 0;
    if (destroyed) return;
    renderer.render(stage);
    hooks.afterFrame?.();
  };

  function frame() {
    raf = 0;
    if (draw() && hooks.repeatLastFrame) {
      clearTimeout(repeatTimer);
      repeatTimer = setTimeout(repeat, REPEAT_AFTER_MS);
    }
    hooks.afterFrame?.();
  }

  return {
    setGraph(nextNodes, nextLinks, nextColours) {
      colours = nextColours;
      nodes.setGraph(nextNodes, colours);
      links.setLinks(nextLinks);
      graphNodes = nextNodes;
      drawnPositions = new Float64Array(nextNodes.length * 2).fill(NaN);
      graphDirty = true;
      wake();
    },
    setState(next) {
      state = next;
      wake();
    },
    resize(width, height) {
      renderer.resize(Math.max(1, width), Math.max(1, height));
      sizeDirty = true;
      wake();
    },
    destroy() {
      destroyed = true;
      cancelAnimationFrame(raf);
      clearTimeout(repeatTimer);
      nodes.clear();
      // Not yet on the stage when destroyed during the warm-up.
      if (!world.parent) world.destroy({ children: true });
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
      return warmedUp && raf === 0 && repeatTimer === 0 && nodes.allMade && !nodes.labelsPending;
    },
  };
}
