// The network's drawing on a WebGL 2D renderer. The page's policy forbids eval, so the renderer's
// eval-free code paths are installed first; only the pieces drawn here are registered.
import 'pixi.js/unsafe-eval';
import 'pixi.js/graphics';
import 'pixi.js/mesh';
import 'pixi.js/text-bitmap';
import { autoDetectRenderer, BitmapText, Container, Graphics, GraphicsContext, Mesh, MeshGeometry, Sprite, TextStyle, Texture, Ticker, type Renderer } from 'pixi.js';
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
}

const DISC_SIZE = 64;
const DISC_RADIUS = 31;
const LABEL_ZOOM = 1.4;
const DIMMED = 0.2;
const LABEL_FONT = '-apple-system, system-ui, sans-serif';
const LABELS_PER_FRAME = 60;

interface NodeVisual {
  node: NetworkNode;
  group: Container;
  disc: Sprite;
  ring: Graphics;
  /** Made the first time the label shows: most labels never do at the usual zoom. */
  label: BitmapText | null;
}

/**
 * The links as thin quads in one mesh: eight typed-array writes per link and frame (no array made
 * per link), where a stroked path would be tessellated anew on every layout step.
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

function discTexture(): Texture {
  const canvas = document.createElement('canvas');
  canvas.width = DISC_SIZE;
  canvas.height = DISC_SIZE;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Cannot draw the node texture: no 2D canvas context');
  ctx.fillStyle = '#ffffff';
  ctx.beginPath();
  ctx.arc(DISC_SIZE / 2, DISC_SIZE / 2, DISC_RADIUS, 0, Math.PI * 2);
  ctx.fill();
  return Texture.from(canvas);
}

function discColour(node: NetworkNode, colours: NetworkColours, savedKeys: ReadonlySet<string>): number {
  if (node.kind === 'paper') return colours.accent;
  if (node.inLibrary || (node.citation && savedKeys.has(node.citation.key))) return colours.saved;
  return colours.venue[node.venueType];
}

/** Starts the renderer inside `container`; the caller wires the pointer to `canvas` and calls `destroy`. */
export async function createCitationScene(container: HTMLElement): Promise<CitationScene> {
  const renderer: Renderer = await autoDetectRenderer({
    preference: 'webgl',
    width: Math.max(1, container.clientWidth),
    height: Math.max(1, container.clientHeight),
    backgroundAlpha: 0,
    antialias: true,
    resolution: window.devicePixelRatio || 1,
    autoDensity: true,
    // Pointer handling is the view's own; no event or accessibility layers on the canvas.
    skipExtensionImports: true,
  });
  // The renderer's housekeeping (resource collection) runs on a ticker that would ask for every
  // animation frame forever; it runs inside the scene's own frames instead.
  Ticker.system.stop();
  const canvas = renderer.canvas as HTMLCanvasElement;
  Object.assign(canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', display: 'block' });
  container.appendChild(canvas);

  const stage = new Container();
  // A render group: panning and zooming move one transform on the GPU, not every node's.
  const world = new Container({ isRenderGroup: true });
  const linkGeometry = new MeshGeometry({ positions: new Float32Array(8), uvs: new Float32Array(8), indices: quadIndices(1) });
  const linkMesh = new Mesh({ geometry: linkGeometry, texture: Texture.WHITE });
  // The few links around a hovered node, over the others.
  const linkLayer = new Graphics();
  const nodeLayer = new Container();
  world.addChild(linkMesh, linkLayer, nodeLayer);
  stage.addChild(world);
  const disc = discTexture();

  let colours = documentColours();
  let visuals: NodeVisual[] = [];
  let links: NetworkLink[] = [];
  let labelStyle = new TextStyle();
  let rings = new Map<number, GraphicsContext>();
  let state: SceneState | null = null;
  // What the last drawn frame showed; a frame that would show the same is skipped.
  let drawnPositions = new Float64Array(0);
  let drawnState: SceneState | null = null;
  let graphDirty = true;
  let sizeDirty = true;
  // Labels that should show but were not made yet.
  let labelsPending = false;
  let drawnFrames = 0;
  let raf = 0;
  let destroyed = false;
  // Frames are asked for by changes (a new state, graph or size), never by a standing loop, so a
  // settled network costs nothing. The view pushes its state on every layout tick.
  const wake = () => {
    if (raf === 0 && !destroyed) raf = requestAnimationFrame(frame);
  };

  const resize = new ResizeObserver(() => {
    renderer.resize(Math.max(1, container.clientWidth), Math.max(1, container.clientHeight));
    sizeDirty = true;
    wake();
  });
  resize.observe(container);

  const ringContext = (r: number) => {
    let ctx = rings.get(r);
    if (!ctx) {
      ctx = new GraphicsContext().circle(0, 0, r + 2.5).stroke({ width: 1.6, color: colours.accent });
      rings.set(r, ctx);
    }
    return ctx;
  };

  const clearVisuals = () => {
    nodeLayer.removeChildren().forEach((child) => child.destroy({ children: true }));
    for (const ctx of rings.values()) ctx.destroy();
    rings = new Map();
    visuals = [];
  };

  function setGraph(nodes: NetworkNode[], nextLinks: NetworkLink[]) {
    clearVisuals();
    colours = documentColours();
    links = nextLinks;
    const positions = new Float32Array(Math.max(1, links.length) * 8);
    linkGeometry.positions = positions;
    linkGeometry.uvs = new Float32Array(positions.length);
    linkGeometry.indices = quadIndices(Math.max(1, links.length));
    labelStyle = new TextStyle({ fontFamily: LABEL_FONT, fontSize: 10, fontWeight: '400', fill: colours.label });
    for (const node of nodes) {
      const r = nodeRadius(node);
      const group = new Container();
      const sprite = new Sprite(disc);
      sprite.anchor.set(0.5);
      sprite.scale.set(r / DISC_RADIUS);
      const ring = new Graphics(ringContext(r));
      ring.visible = false;
      group.addChild(sprite, ring);
      nodeLayer.addChild(group);
      visuals.push({ node, group, disc: sprite, ring, label: null });
    }
    drawnPositions = new Float64Array(nodes.length * 2).fill(NaN);
    graphDirty = true;
    wake();
  }

  /** Copies the node positions; true when any differs from the last drawn frame. */
  const positionsMoved = () => {
    let moved = false;
    for (let i = 0; i < visuals.length; i++) {
      const { x = 0, y = 0 } = visuals[i].node;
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
    linkLayer.clear();
    const drawn = linkQuads(links, touches, 0.4, linkGeometry.positions);
    linkGeometry.getBuffer('aPosition').update();
    linkMesh.tint = colours.link;
    linkMesh.alpha = hover !== null ? 0.08 : 0.4;
    linkMesh.visible = drawn > 0;
    if (drawn === links.length) return;
    for (const l of links) if (touches(l)) linkLayer.moveTo(l.source.x ?? 0, l.source.y ?? 0).lineTo(l.target.x ?? 0, l.target.y ?? 0);
    linkLayer.stroke({ width: 1.4, color: colours.accent, alpha: 0.85 });
  }

  function makeLabel(v: NodeVisual): BitmapText {
    const label = new BitmapText({ text: truncateLabel(v.node.label, LABEL_CHARS), style: labelStyle });
    label.anchor.set(0.5, 0);
    label.y = nodeRadius(v.node) + 4;
    label.alpha = 0.82;
    v.group.addChild(label);
    return label;
  }

  function drawNodes(near: Set<string>, hovering: boolean, s: SceneState) {
    const k = s.transform.k;
    let labelsMade = 0;
    labelsPending = false;
    for (const v of visuals) {
      const { node } = v;
      const inNeighbourhood = near.has(node.id);
      const dimmed = hovering && !inNeighbourhood;
      v.group.position.set(node.x ?? 0, node.y ?? 0);
      v.group.alpha = dimmed ? DIMMED : 1;
      v.disc.tint = discColour(node, colours, s.savedKeys);
      v.ring.visible = node.id === s.selected;
      const labelShown = !dimmed && (node.kind === 'paper' || k > LABEL_ZOOM || inNeighbourhood);
      if (labelShown && !v.label) {
        // A label is costly to make the first time; a frame makes a bounded number and asks for
        // the next frame to make the rest, so thousands of labels never hold the page at once.
        if (labelsMade < LABELS_PER_FRAME) {
          v.label = makeLabel(v);
          labelsMade++;
        } else labelsPending = true;
      }
      if (v.label) {
        v.label.visible = labelShown;
        v.label.scale.set(1 / k);
      }
    }
  }

  function frame() {
    raf = 0;
    const s = state;
    if (!s) return;
    const moved = positionsMoved();
    const before = drawnState;
    const looksChanged = before?.hover !== s.hover || before?.selected !== s.selected || before?.savedKeys !== s.savedKeys;
    const zoomed = before?.transform.k !== s.transform.k;
    const panned = zoomed || before?.transform.x !== s.transform.x || before?.transform.y !== s.transform.y;
    if (!moved && !looksChanged && !panned && !graphDirty && !sizeDirty && !labelsPending) return;
    const hovering = s.hover !== null;
    const near = hoverNeighbourhood(s.hover, links);
    if (moved || looksChanged || graphDirty) drawLinks(s.hover);
    if (moved || looksChanged || zoomed || graphDirty || labelsPending) drawNodes(near, hovering, s);
    world.position.set(s.transform.x, s.transform.y);
    world.scale.set(s.transform.k);
    renderer.render(stage);
    Ticker.system.update(performance.now());
    drawnState = s;
    graphDirty = false;
    sizeDirty = false;
    drawnFrames++;
    if (labelsPending) wake();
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
      linkGeometry.destroy();
      renderer.destroy({ removeView: true });
    },
    get drawnFrames() {
      return drawnFrames;
    },
  };
}
