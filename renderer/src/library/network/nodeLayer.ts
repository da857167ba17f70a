// The nodes as drawn: a disc each, the selection ring and the labels. Discs and labels are made a
// frame's worth of time at a time, so thousands of them never hold the page at once.
import { BitmapFontManager, Container, DynamicBitmapFont, type Mesh, type MeshGeometry, Particle, ParticleContainer, Sprite, TextStyle, Texture, type TextureSource } from 'pixi.js';
import { adjustQuota, DISC_QUOTA, LABEL_QUOTA } from './buildBudget';
import type { NetworkColours } from './colours';
import { LABEL_CHARS, nodeRadius, truncateLabel, type NetworkNode, type ViewTransform } from './graph';
import { glyphGeometry, glyphMesh, layLabel, placeRun } from './labelGeometry';
import { DISC_RADIUS, RING_SCALE, ringTexture } from './textures';

const LABEL_ZOOM = 1.4;
const DIMMED = 0.2;
const LABEL_FONT = '-apple-system, system-ui, sans-serif';
const LABEL_SIZE = 10;
/** The drawing library draws a label font's glyphs this large, times the font's resolution. */
const GLYPH_BASE_SIZE = 100;
/** Label glyphs are drawn this many times their size on screen. */
const GLYPH_OVERSAMPLE = 2;

// Kerning measures every new glyph against every glyph already in the label font, pair by pair:
// thousands of text measurements when a font is first filled, for no visible gain at this size.
BitmapFontManager.defaultOptions.skipKerning = true;
// Label glyphs are drawn at twice their size on screen (see `createNodeLayer`), so they are never
// shrunk by more than half and need no mipmaps: with a software rasteriser the first mipmaps made,
// and the first drawing that samples them, each hold the page for over 100 ms. Font pages larger
// than the library's default then hold a title's usual characters on one page.
DynamicBitmapFont.defaultOptions.mipmap = false;
DynamicBitmapFont.defaultOptions.textureSize = 1024;

interface NodeVisual {
  node: NetworkNode;
  /** One particle of a single container: only position and colour go to the GPU each frame. */
  disc: Particle;
  /** What the disc was last given: the particle's colour setters are not free. */
  tint: number;
  alpha: number;
  /** Made the first time the label shows: most labels never do at the usual zoom. */
  label: LabelRun[] | null;
}

/** The glyphs of every made label on one font page, as one mesh. */
interface LabelPage {
  mesh: Mesh;
  geometry: MeshGeometry;
  /** Glyph quads given out so far. */
  used: number;
}

/** A label's glyphs on one page: its quads from `slot` on in that page's mesh. */
interface LabelRun {
  page: LabelPage;
  slot: number;
  quads: Float32Array;
}

/** What the nodes show of the scene's state. */
export interface NodeLook {
  transform: ViewTransform;
  selected: string | null;
  savedKeys: ReadonlySet<string>;
}

export interface NodeLayer {
  /** The discs, the selection ring over them, the labels over both. */
  readonly views: readonly [ParticleContainer, Sprite, Container];
  /** The style labels are made in. */
  readonly labelStyle: TextStyle;
  /** Nodes whose disc is made so far. */
  readonly made: number;
  /** Every node's disc is made. */
  readonly allMade: boolean;
  /** Labels that should show but were not made yet. */
  readonly labelsPending: boolean;
  /** Drops what was made and takes the next nodes, to be made by `makeDiscs`. */
  setGraph(nodes: NetworkNode[], colours: NetworkColours): void;
  /** Makes the discs of nodes not made yet until `until` or the quota; true when all are made. */
  makeDiscs(until: number): boolean;
  /** Places and colours the discs and labels, making labels until `until`: how many it made, and the time that took. */
  draw(near: Set<string>, hovering: boolean, look: NodeLook, until: number): { made: number; ms: number };
  /** Sets the next frame's quotas from what this one spent (ms) on discs and labels. */
  adjustQuotas(spent: number, discs: boolean, labels: boolean): void;
  /** Drops every disc, label and ring texture made. */
  clear(): void;
}

function discColour(node: NetworkNode, colours: NetworkColours, savedKeys: ReadonlySet<string>): number {
  if (node.kind === 'paper') return colours.accent;
  if (node.inLibrary || (node.citation && savedKeys.has(node.citation.key))) return colours.saved;
  return colours.venue[node.venueType];
}

const labelStyleIn = (colours: NetworkColours) => new TextStyle({ fontFamily: LABEL_FONT, fontSize: LABEL_SIZE, fontWeight: '400', fill: colours.label });

/** `resolution`: the renderer's device pixels per unit; the label font, made once, keeps the first. */
export function createNodeLayer(disc: Texture, initialColours: NetworkColours, resolution: number): NodeLayer {
  BitmapFontManager.defaultOptions.resolution = (GLYPH_OVERSAMPLE * LABEL_SIZE * resolution) / GLYPH_BASE_SIZE;
  const discs = new ParticleContainer({
    texture: disc,
    dynamicProperties: { position: true, color: true, vertex: false, rotation: false, uvs: false },
  });
  const ring = new Sprite();
  ring.anchor.set(0.5);
  ring.scale.set(1 / RING_SCALE);
  ring.visible = false;
  const labelLayer = new Container();
  let pages = new Map<TextureSource, LabelPage>();

  let colours = initialColours;
  let nodes: NetworkNode[] = [];
  let visuals: NodeVisual[] = [];
  let labelStyle = labelStyleIn(colours);
  let rings = new Map<number, Texture>();
  let ringOf: string | null = null;
  let labelsPending = false;
  let discQuota = DISC_QUOTA.start;
  let labelQuota = LABEL_QUOTA.start;

  const ringTextureFor = (r: number) => {
    let texture = rings.get(r);
    if (!texture) {
      texture = ringTexture(r, colours.accent);
      rings.set(r, texture);
    }
    return texture;
  };

  const clear = () => {
    discs.removeParticles();
    labelLayer.removeChildren().forEach((child) => child.destroy());
    // The meshes' textures are the label font's pages, kept for the next graph.
    for (const page of pages.values()) page.geometry.destroy();
    pages = new Map();
    ring.visible = false;
    ring.texture = Texture.EMPTY;
    ringOf = null;
    for (const texture of rings.values()) texture.destroy(true);
    rings = new Map();
    visuals = [];
  };

  const pageOf = (source: TextureSource): LabelPage => {
    let page = pages.get(source);
    if (!page) {
      const geometry = glyphGeometry(64);
      const mesh = glyphMesh(geometry, source, labelStyle, colours.label);
      labelLayer.addChild(mesh);
      page = { mesh, geometry, used: 0 };
      pages.set(source, page);
    }
    return page;
  };

  const makeLabel = (v: NodeVisual): LabelRun[] =>
    layLabel(truncateLabel(v.node.label, LABEL_CHARS), labelStyle).map((run) => {
      const page = pageOf(run.source);
      const count = run.quads.length / 4;
      const slot = page.used;
      page.used += count;
      if (page.used * 8 > page.geometry.positions.length) {
        const grown = glyphGeometry(page.used * 2, page.geometry);
        page.geometry.destroy();
        page.geometry = grown;
        page.mesh.geometry = grown;
      }
      page.geometry.uvs.set(run.uvs, slot * 8);
      page.geometry.getBuffer('aUV').update();
      return { page, slot, quads: run.quads };
    });

  return {
    views: [discs, ring, labelLayer],
    get labelStyle() {
      return labelStyle;
    },
    get made() {
      return visuals.length;
    },
    get allMade() {
      return visuals.length === nodes.length;
    },
    get labelsPending() {
      return labelsPending;
    },
    clear,
    setGraph(nextNodes, nextColours) {
      clear();
      colours = nextColours;
      nodes = nextNodes;
      labelStyle = labelStyleIn(colours);
    },
    makeDiscs(until) {
      const last = Math.min(nodes.length, visuals.length + discQuota);
      const made: Particle[] = [];
      while (visuals.length < last && performance.now() < until) {
        const node = nodes[visuals.length];
        const scale = nodeRadius(node) / DISC_RADIUS;
        const particle = new Particle({ texture: disc, anchorX: 0.5, anchorY: 0.5, scaleX: scale, scaleY: scale, x: node.x ?? 0, y: node.y ?? 0 });
        made.push(particle);
        visuals.push({ node, disc: particle, tint: 0xffffff, alpha: 1, label: null });
      }
      if (made.length > 0) discs.addParticle(...made);
      return visuals.length === nodes.length;
    },
    draw(near, hovering, look, until) {
      const k = look.transform.k;
      let made = 0;
      let ms = 0;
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
        const tint = discColour(node, colours, look.savedKeys);
        if (v.tint !== tint) v.disc.tint = v.tint = tint;
        const labelShown = !dimmed && (node.kind === 'paper' || k > LABEL_ZOOM || inNeighbourhood);
        if (labelShown && !v.label) {
          // A label is costly to make the first time; a frame makes what its budget allows and asks
          // for the next frame to make the rest.
          if (made < labelQuota && performance.now() < until) {
            const at = performance.now();
            v.label = makeLabel(v);
            ms += performance.now() - at;
            made++;
          } else labelsPending = true;
        }
        if (v.label) for (const run of v.label) placeRun(run.page.geometry.positions, run.slot, run.quads, node, k, labelShown);
      }
      for (const page of pages.values()) page.geometry.getBuffer('aPosition').update();
      const selected = look.selected === null ? undefined : visuals.find((v) => v.node.id === look.selected);
      ring.visible = selected !== undefined;
      if (selected) {
        if (ringOf !== selected.node.id) {
          ring.texture = ringTextureFor(nodeRadius(selected.node));
          ringOf = selected.node.id;
        }
        ring.position.set(selected.node.x ?? 0, selected.node.y ?? 0);
      }
      return { made, ms };
    },
    adjustQuotas(spent, discsMade, labelsMade) {
      if (discsMade) discQuota = adjustQuota(discQuota, spent, DISC_QUOTA);
      if (labelsMade) labelQuota = adjustQuota(labelQuota, spent, LABEL_QUOTA);
    },
  };
}
