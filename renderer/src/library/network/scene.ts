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
import {
  autoDetectRenderer,
  BitmapFontManager,
  BitmapText,
  Container,
  getMaxFragmentPrecision,
  getTestContext,
  Mesh,
  MeshGeometry,
  Particle,
  ParticleContainer,
  Sprite,
  TextStyle,
  Texture,
  Ticker,
  WebGLRenderer,
  type Renderer,
} from 'pixi.js';
import { documentColours, type NetworkColours } from './colours';
import { hoverNeighbourhood, LABEL_CHARS, nodeRadius, truncateLabel, type NetworkLink, type NetworkNode, type ViewTransform } from './graph';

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

const DISC_SIZE = 64;
const DISC_RADIUS = 31;
const LABEL_ZOOM = 1.4;
const DIMMED = 0.2;
const LABEL_FONT = '-apple-system, system-ui, sans-serif';
/** Main-thread time a frame may spend making nodes and labels; the rest waits for the next frame. */
const BUILD_BUDGET_MS = 6;
/**
 * What a frame that makes discs or labels may take in all. Much of their cost comes when they are
 * first drawn (text laid out, vertices packed and uploaded), so how many the next frame makes
 * follows how long the last one took.
 */
const FRAME_TARGET_MS = 12;
const DISC_QUOTA = { start: 400, min: 25, max: 20000 };
const LABEL_QUOTA = { start: 10, min: 1, max: 400 };
/** Textures one batch of sprites may mix: the network uses a handful, and a shorter batch shader compiles faster. */
const BATCH_TEXTURES = 2;
/** Links are quads this wide (world units), soft at their long edges: the context has no multisampling. */
const LINK_HALF_WIDTH = 0.8;
const HOVER_LINK_HALF_WIDTH = 1.2;
/** The characters a title is mostly made of, drawn into the label font before any label is made. */
const LABEL_WARM_CHARS = ['abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', '0123456789 .,:;-–()…\'"?&/'];
/**
 * No multisampling: with a software rasteriser a multisampled drawing buffer the size of the view
 * holds the page for about half a second when it is made, and costs every frame after. Discs and
 * links carry their own soft edges instead.
 */
// Kerning measures every new glyph against every glyph already in the label font, pair by pair:
// thousands of text measurements when a font is first filled, for no visible gain at this size.
BitmapFontManager.defaultOptions.skipKerning = true;

const CONTEXT_ATTRIBUTES: WebGLContextAttributes = { alpha: true, premultipliedAlpha: true, antialias: false, stencil: true, powerPreference: 'default' };

interface NodeVisual {
  node: NetworkNode;
  /** One particle of a single container: only position and colour go to the GPU each frame. */
  disc: Particle;
  /** What the disc was last given: the particle's colour setters are not free. */
  tint: number;
  alpha: number;
  /** Made the first time the label shows: most labels never do at the usual zoom. */
  label: BitmapText | null;
}

/** Lets the page run (input, frames, other tasks) before the next step. */
const breathe = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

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

/**
 * The links as quads in one mesh: eight typed-array writes per link (no array made per link),
 * where a stroked path would be tessellated anew on every layout step.
 */
function linkQuads(links: readonly NetworkLink[], skip: (l: NetworkLink) => boolean, halfWidth: number, out: Float32Array): number {
  let quads = 0;
  for (const l of links) {
    if (skip(l)) continue;
    const x1 = l.source.x ?? 0;
    const y1 = l.source.y ?? 0;
    const x2 = l.target.x ?? 0;
    const y2 = l.target.y ?? 0;
    const length = Math.hypot(x2 - x1, y2 - y1) || 1;
    const nx = (-(y2 - y1) / length) * halfWidth;
    const ny = ((x2 - x1) / length) * halfWidth;
    const at = quads * 8;
    out[at] = x1 + nx;
    out[at + 1] = y1 + ny;
    out[at + 2] = x2 + nx;
    out[at + 3] = y2 + ny;
    out[at + 4] = x2 - nx;
    out[at + 5] = y2 - ny;
    out[at + 6] = x1 - nx;
    out[at + 7] = y1 - ny;
    quads++;
  }
  // Quads not used this frame collapse to nothing.
  out.fill(0, quads * 8);
  return quads;
}

function quadIndices(count: number): Uint32Array {
  const indices = new Uint32Array(count * 6);
  for (let i = 0; i < count; i++) indices.set([4 * i, 4 * i + 1, 4 * i + 2, 4 * i, 4 * i + 2, 4 * i + 3], 6 * i);
  return indices;
}

/** Each quad's texture coordinates: across the link from one long edge (v = 0) to the other (v = 1). */
function quadUvs(count: number): Float32Array {
  const uvs = new Float32Array(count * 8);
  for (let i = 0; i < count; i++) uvs.set([0, 0, 1, 0, 1, 1, 0, 1], 8 * i);
  return uvs;
}

/** A mesh of link quads with room for `count` links. */
function linkGeometry(count: number): MeshGeometry {
  const n = Math.max(1, count);
  const geometry = new MeshGeometry({ positions: new Float32Array(n * 8), uvs: quadUvs(n), indices: quadIndices(n) });
  // Always drawn by the mesh shader (a small mesh would otherwise join the sprite batches), so the
  // shader the warm-up compiles is the one the links use.
  geometry.batchMode = 'no-batch';
  return geometry;
}

function canvas2d(width: number, height: number): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Cannot draw the network: no 2D canvas context');
  return { canvas, ctx };
}

function discTexture(): Texture {
  const { canvas, ctx } = canvas2d(DISC_SIZE, DISC_SIZE);
  ctx.fillStyle = '#ffffff';
  ctx.beginPath();
  ctx.arc(DISC_SIZE / 2, DISC_SIZE / 2, DISC_RADIUS, 0, Math.PI * 2);
  ctx.fill();
  return Texture.from(canvas);
}

/** Opaque along the middle of a link, fading to nothing at its two long edges. */
function linkTexture(): Texture {
  const { canvas, ctx } = canvas2d(4, 16);
  const gradient = ctx.createLinearGradient(0, 0, 0, 16);
  gradient.addColorStop(0, 'rgba(255,255,255,0)');
  gradient.addColorStop(0.3, 'rgba(255,255,255,1)');
  gradient.addColorStop(0.7, 'rgba(255,255,255,1)');
  gradient.addColorStop(1, 'rgba(255,255,255,0)');
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, 4, 16);
  return Texture.from(canvas);
}

/** The selection ring around a disc of radius `r`, drawn four times larger than shown for clean edges. */
const RING_SCALE = 4;
function ringTexture(r: number, colour: number): Texture {
  const outer = Math.ceil((r + 4) * RING_SCALE);
  const { canvas, ctx } = canvas2d(outer * 2, outer * 2);
  ctx.strokeStyle = `#${colour.toString(16).padStart(6, '0')}`;
  ctx.lineWidth = 1.6 * RING_SCALE;
  ctx.beginPath();
  ctx.arc(outer, outer, (r + 2.5) * RING_SCALE, 0, Math.PI * 2);
  ctx.stroke();
  return Texture.from(canvas);
}

function discColour(node: NetworkNode, colours: NetworkColours, savedKeys: ReadonlySet<string>): number {
  if (node.kind === 'paper') return colours.accent;
  if (node.inLibrary || (node.citation && savedKeys.has(node.citation.key))) return colours.saved;
  return colours.venue[node.venueType];
}

interface RendererOptions {
  width: number;
  height: number;
  resolution: number;
}

/**
 * The WebGL renderer on `canvas`, started in steps with the page free between them: the drawing
 * library's own small probe context and its shader-precision query, then the view's context, then
 * the renderer over it. Made directly rather than by the library's automatic choice, which first
 * makes and throws away a context of its own only to see whether WebGL is there.
 */
async function startRenderer(canvas: HTMLCanvasElement, options: RendererOptions): Promise<Renderer> {
  const common = { ...options, backgroundAlpha: 0, antialias: false, autoDensity: true, skipExtensionImports: true } as const;
  await startGpuOffThePage();
  getTestContext();
  await breathe();
  getMaxFragmentPrecision();
  await breathe();
  canvas.width = Math.round(options.width * options.resolution);
  canvas.height = Math.round(options.height * options.resolution);
  const gl = canvas.getContext('webgl2', CONTEXT_ATTRIBUTES);
  if (!gl) {
    console.warn('[network] WebGL 2 is not available; trying the other renderers');
    return autoDetectRenderer({ ...common, preference: 'webgpu' });
  }
  // The context's drawing buffer is made on the GPU side after this returns; the renderer's first
  // questions to the context would wait for it.
  await new Promise((resolve) => setTimeout(resolve, 16));
  const renderer = new WebGLRenderer();
  await renderer.init({ ...common, canvas, context: gl });
  renderer.limits.maxBatchableTextures = Math.min(renderer.limits.maxBatchableTextures, BATCH_TEXTURES);
  return renderer;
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
  container.appendChild(canvas);

  const stage = new Container();
  // A render group: panning and zooming move one transform on the GPU, not every node's.
  const world = new Container({ isRenderGroup: true });
  const linkTex = linkTexture();
  const disc = discTexture();
  let links: NetworkLink[] = [];
  let linkMeshGeometry = linkGeometry(0);
  const linkMesh = new Mesh({ geometry: linkMeshGeometry, texture: linkTex });
  // The few links around a hovered node, over the others.
  let hoverGeometry = linkGeometry(0);
  const hoverMesh = new Mesh({ geometry: hoverGeometry, texture: linkTex });
  hoverMesh.visible = false;
  const nodeLayer = new ParticleContainer({
    texture: disc,
    dynamicProperties: { position: true, color: true, vertex: false, rotation: false, uvs: false },
  });
  const ring = new Sprite();
  ring.anchor.set(0.5);
  ring.scale.set(1 / RING_SCALE);
  ring.visible = false;
  const labelLayer = new Container();
  world.addChild(linkMesh, hoverMesh, nodeLayer, ring, labelLayer);
  stage.addChild(world);

  let colours = documentColours();
  let nodes: NetworkNode[] = [];
  let visuals: NodeVisual[] = [];
  let labelStyle = new TextStyle({ fontFamily: LABEL_FONT, fontSize: 10, fontWeight: '400', fill: colours.label });
  let rings = new Map<number, Texture>();
  let ringOf: string | null = null;
  let state: SceneState | null = null;
  // What the last drawn frame showed; a frame that would show the same is skipped.
  let drawnPositions = new Float64Array(0);
  let drawnState: SceneState | null = null;
  let graphDirty = true;
  let sizeDirty = true;
  // Labels that should show but were not made yet.
  let labelsPending = false;
  let drawnFrames = 0;
  let discQuota = DISC_QUOTA.start;
  let labelQuota = LABEL_QUOTA.start;
  let raf = 0;
  let destroyed = false;
  // Frames are asked for by changes (a new state, graph or size), never by a standing loop, so a
  // settled network costs nothing. The view pushes its state on every layout step.
  const wake = () => {
    if (raf === 0 && !destroyed && warmedUp) raf = requestAnimationFrame(frame);
  };

  // Each shader, texture and the label font are first used in a frame of their own, off the
  // visible area, before the network is drawn: a first use compiles or uploads, which holds the page.
  let warmedUp = false;
  const warmUp = async () => {
    const probe = new Container();
    probe.position.set(-1e5, -1e5);
    stage.addChild(probe);
    const steps: (() => void)[] = [
      () => probe.addChild(new Sprite(disc)),
      () => probe.addChild(new ParticleContainer({ texture: disc, particles: [new Particle(disc)] })),
      () => probe.addChild(new Mesh({ geometry: linkGeometry(1), texture: linkTex })),
      ...LABEL_WARM_CHARS.map((chars) => () => probe.addChild(new BitmapText({ text: chars, style: labelStyle }))),
    ];
    for (const step of steps) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      if (destroyed) return;
      step();
      renderer.render(stage);
    }
    stage.removeChild(probe);
    probe.destroy({ children: true });
    warmedUp = true;
    wake();
  };
  void warmUp().catch((error: unknown) => console.error('[network] preparing the drawing failed', error));

  const resize = new ResizeObserver(() => {
    renderer.resize(Math.max(1, container.clientWidth), Math.max(1, container.clientHeight));
    sizeDirty = true;
    wake();
  });
  resize.observe(container);

  const ringTextureFor = (r: number) => {
    let texture = rings.get(r);
    if (!texture) {
      texture = ringTexture(r, colours.accent);
      rings.set(r, texture);
    }
    return texture;
  };

  const clearVisuals = () => {
    nodeLayer.removeParticles();
    labelLayer.removeChildren().forEach((child) => child.destroy());
    ring.visible = false;
    ring.texture = Texture.EMPTY;
    ringOf = null;
    for (const texture of rings.values()) texture.destroy(true);
    rings = new Map();
    visuals = [];
  };

  function setGraph(nextNodes: NetworkNode[], nextLinks: NetworkLink[]) {
    clearVisuals();
    colours = documentColours();
    nodes = nextNodes;
    links = nextLinks;
    linkMeshGeometry.destroy();
    linkMeshGeometry = linkGeometry(links.length);
    linkMesh.geometry = linkMeshGeometry;
    labelStyle = new TextStyle({ fontFamily: LABEL_FONT, fontSize: 10, fontWeight: '400', fill: colours.label });
    drawnPositions = new Float64Array(nodes.length * 2).fill(NaN);
    graphDirty = true;
    wake();
  }

  /** Makes the discs of nodes not drawn yet until the frame's budget is spent; true when all are made. */
  const buildDiscs = (until: number) => {
    const last = Math.min(nodes.length, visuals.length + discQuota);
    const made: Particle[] = [];
    while (visuals.length < last && performance.now() < until) {
      const node = nodes[visuals.length];
      const scale = nodeRadius(node) / DISC_RADIUS;
      const particle = new Particle({ texture: disc, anchorX: 0.5, anchorY: 0.5, scaleX: scale, scaleY: scale, x: node.x ?? 0, y: node.y ?? 0 });
      made.push(particle);
      visuals.push({ node, disc: particle, tint: 0xffffff, alpha: 1, label: null });
    }
    if (made.length > 0) nodeLayer.addParticle(...made);
    return visuals.length === nodes.length;
  };

  /** Copies the node positions; true when any differs from the last drawn frame. */
  const positionsMoved = () => {
    let moved = false;
    for (let i = 0; i < nodes.length; i++) {
      const { x = 0, y = 0 } = nodes[i];
      if (drawnPositions[2 * i] !== x || drawnPositions[2 * i + 1] !== y) {
        drawnPositions[2 * i] = x;
        drawnPositions[2 * i + 1] = y;
        moved = true;
      }
    }
    return moved;
  };

  /** The links: those touching the hovered node over the others, in the accent. */
  function drawLinks(hover: string | null) {
    const touches = (l: NetworkLink) => hover !== null && (l.source.id === hover || l.target.id === hover);
    const drawn = linkQuads(links, touches, LINK_HALF_WIDTH, linkMeshGeometry.positions);
    linkMeshGeometry.getBuffer('aPosition').update();
    linkMesh.tint = colours.link;
    linkMesh.alpha = hover !== null ? 0.08 : 0.4;
    linkMesh.visible = drawn > 0;
    const hovered = links.length - drawn;
    hoverMesh.visible = hovered > 0;
    if (hovered === 0) return;
    if (hoverGeometry.positions.length < hovered * 8) {
      hoverGeometry.destroy();
      hoverGeometry = linkGeometry(hovered);
      hoverMesh.geometry = hoverGeometry;
    }
    linkQuads(links, (l) => !touches(l), HOVER_LINK_HALF_WIDTH, hoverGeometry.positions);
    hoverGeometry.getBuffer('aPosition').update();
    hoverMesh.tint = colours.accent;
    hoverMesh.alpha = 0.85;
  }

  function makeLabel(v: NodeVisual): BitmapText {
    const label = new BitmapText({ text: truncateLabel(v.node.label, LABEL_CHARS), style: labelStyle });
    label.anchor.set(0.5, 0);
    label.alpha = 0.82;
    labelLayer.addChild(label);
    return label;
  }

  /** Places and colours the discs and labels; returns how many labels it made. */
  function drawNodes(near: Set<string>, hovering: boolean, s: SceneState, until: number): number {
    const k = s.transform.k;
    let made = 0;
    labelsPending = false;
    for (const v of visuals) {
      const { node } = v;
      const x = node.x ?? 0;
      const y = node.y ?? 0;
      const inNeighbourhood = near.has(node.id);
      const dimmed = hovering && !inNeighbourhood;
      v.disc.x = x;
      v.disc.y = y;
      const alpha = dimmed ? DIMMED : 1;
      if (v.alpha !== alpha) v.disc.alpha = v.alpha = alpha;
      const tint = discColour(node, colours, s.savedKeys);
      if (v.tint !== tint) v.disc.tint = v.tint = tint;
      const labelShown = !dimmed && (node.kind === 'paper' || k > LABEL_ZOOM || inNeighbourhood);
      if (labelShown && !v.label) {
        // A label is costly to make the first time; a frame makes what its budget allows and asks
        // for the next frame to make the rest, so thousands of labels never hold the page at once.
        if (made < labelQuota && performance.now() < until) {
          v.label = makeLabel(v);
          made++;
        } else labelsPending = true;
      }
      if (v.label) {
        v.label.visible = labelShown;
        v.label.position.set(x, y + nodeRadius(node) + 4);
        v.label.scale.set(1 / k);
      }
    }
    const selected = s.selected === null ? undefined : visuals.find((v) => v.node.id === s.selected);
    ring.visible = selected !== undefined;
    if (selected) {
      if (ringOf !== selected.node.id) {
        ring.texture = ringTextureFor(nodeRadius(selected.node));
        ringOf = selected.node.id;
      }
      ring.position.set(selected.node.x ?? 0, selected.node.y ?? 0);
    }
    return made;
  }

  /** Halves the quotas after a frame that took too long making things, doubles them after a quick one. */
  const adjustQuotas = (spent: number, discs: boolean, labels: boolean) => {
    const factor = spent > FRAME_TARGET_MS ? 0.5 : spent < FRAME_TARGET_MS / 2 ? 2 : 1;
    const clamp = (n: number, q: { min: number; max: number }) => Math.round(Math.min(q.max, Math.max(q.min, n * factor)));
    if (discs) discQuota = clamp(discQuota, DISC_QUOTA);
    if (labels) labelQuota = clamp(labelQuota, LABEL_QUOTA);
  };

  function frame() {
    raf = 0;
    const s = state;
    if (!s) return;
    const started = performance.now();
    const until = started + BUILD_BUDGET_MS;
    const before = visuals.length;
    const built = buildDiscs(until);
    const added = visuals.length !== before;
    const moved = positionsMoved();
    const looksChanged = drawnState?.hover !== s.hover || drawnState?.selected !== s.selected || drawnState?.savedKeys !== s.savedKeys;
    const zoomed = drawnState?.transform.k !== s.transform.k;
    const panned = zoomed || drawnState?.transform.x !== s.transform.x || drawnState?.transform.y !== s.transform.y;
    if (!added && !moved && !looksChanged && !panned && !graphDirty && !sizeDirty && !labelsPending) return;
    const hovering = s.hover !== null;
    const near = hoverNeighbourhood(s.hover, links);
    if (moved || looksChanged || graphDirty) drawLinks(s.hover);
    const labelsMade = added || moved || looksChanged || zoomed || graphDirty || labelsPending ? drawNodes(near, hovering, s, until) : 0;
    world.position.set(s.transform.x, s.transform.y);
    world.scale.set(s.transform.k);
    renderer.render(stage);
    Ticker.system.update(performance.now());
    drawnState = s;
    graphDirty = false;
    sizeDirty = false;
    drawnFrames++;
    if (added || labelsMade > 0) adjustQuotas(performance.now() - started, added, labelsMade > 0);
    if (!built || labelsPending) wake();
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
      clearVisuals();
      stage.destroy({ children: true });
      disc.destroy(true);
      linkTex.destroy(true);
      linkMeshGeometry.destroy();
      hoverGeometry.destroy();
      renderer.destroy({ removeView: true });
    },
    get drawnFrames() {
      return drawnFrames;
    },
    get complete() {
      return warmedUp && raf === 0 && visuals.length === nodes.length && !labelsPending;
    },
  };
}
