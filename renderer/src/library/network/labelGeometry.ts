// The labels' geometry: every glyph of every made label a quad in the mesh of its font page, its
// corners rewritten in place as the layout moves. Thousands of separate texts would be re-packed
// glyph by glyph on every frame the nodes move.
import { BitmapFontManager, CanvasTextMetrics, getBitmapTextLayout, Mesh, type MeshGeometry, Texture, type TextStyle, type TextureSource } from 'pixi.js';
import { nodeRadius, type NetworkNode } from './graph';
import { quadGeometry } from './linkGeometry';

/** Labels hang this far below their node's disc (world units at zoom 1). */
export const LABEL_GAP = 4;
const LABEL_ALPHA = 0.82;

/** A label's glyphs on one font page. */
export interface GlyphRun {
  source: TextureSource;
  /** Per glyph, its quad from the label's anchor (top centre) at zoom 1: left, top, right, bottom. */
  quads: Float32Array;
  /** Per glyph, its texture coordinates at the quad's corners (top left, top right, bottom right, bottom left). */
  uvs: Float32Array;
}

/** A glyph as laid out, in the label's own units before its anchor is applied. */
export interface LaidGlyph {
  x: number;
  y: number;
  width: number;
  height: number;
  texture: Texture;
}

/**
 * Groups laid-out glyphs by font page, anchored at the top centre of a label `width` wide: the
 * placement a text with anchor (0.5, 0) gets from the drawing library.
 */
export function glyphRuns(glyphs: readonly LaidGlyph[], width: number): GlyphRun[] {
  const bySource = new Map<TextureSource, LaidGlyph[]>();
  for (const g of glyphs) {
    const list = bySource.get(g.texture.source);
    if (list) list.push(g);
    else bySource.set(g.texture.source, [g]);
  }
  return [...bySource].map(([source, list]) => {
    const quads = new Float32Array(list.length * 4);
    const uvs = new Float32Array(list.length * 8);
    list.forEach((g, i) => {
      const left = g.x - width / 2;
      quads.set([left, g.y, left + g.width, g.y + g.height], i * 4);
      const t = g.texture.uvs;
      uvs.set([t.x0, t.y0, t.x1, t.y1, t.x2, t.y2, t.x3, t.y3], i * 8);
    });
    return { source, quads, uvs };
  });
}

/** Lays a label out as the library's bitmap text does (one line, no stroke), filling the font as needed. */
export function layLabel(text: string, style: TextStyle): GlyphRun[] {
  const font = BitmapFontManager.getFont(text, style);
  const layout = getBitmapTextLayout(CanvasTextMetrics.graphemeSegmenter(text), style, font, true);
  // The library lays glyphs out in the font's own units and scales the whole, padding included.
  const { scale } = layout;
  const fontSize = font.fontMetrics.fontSize;
  let shift = (font.lineHeight - fontSize) / 2;
  if (shift - font.baseLineOffset < 0) shift = 0;
  const top = font.baseLineOffset + shift;
  const glyphs: LaidGlyph[] = [];
  const [line] = layout.lines;
  line?.chars.forEach((char, i) => {
    const data = font.chars[char];
    if (!data?.texture) return;
    const { texture } = data;
    glyphs.push({
      x: scale * (Math.round(line.charPositions[i] + data.xOffset) - style.padding),
      y: scale * (Math.round(top + data.yOffset) - style.padding),
      width: scale * texture.orig.width,
      height: scale * texture.orig.height,
      texture,
    });
  });
  return glyphRuns(glyphs, scale * layout.width);
}

/**
 * Writes a run's quads from quad `slot` on: hung `LABEL_GAP` below the node's disc and scaled 1/k
 * so the text keeps its size on screen; collapsed to nothing when the label is not shown.
 */
export function placeRun(out: Float32Array, slot: number, quads: Float32Array, node: NetworkNode, k: number, shown: boolean): void {
  const at = slot * 8;
  const count = quads.length / 4;
  if (!shown) {
    out.fill(0, at, at + count * 8);
    return;
  }
  const x = node.x ?? 0;
  const top = (node.y ?? 0) + nodeRadius(node) + LABEL_GAP;
  const s = 1 / k;
  for (let i = 0, q = 0, o = at; i < count; i++, q += 4, o += 8) {
    const left = x + quads[q] * s;
    const right = x + quads[q + 2] * s;
    const upper = top + quads[q + 1] * s;
    const lower = top + quads[q + 3] * s;
    out[o] = left;
    out[o + 1] = upper;
    out[o + 2] = right;
    out[o + 3] = upper;
    out[o + 4] = right;
    out[o + 5] = lower;
    out[o + 6] = left;
    out[o + 7] = lower;
  }
}

/** A mesh of glyph quads with room for `count` glyphs, keeping what `from` held. */
export function glyphGeometry(count: number, from?: MeshGeometry): MeshGeometry {
  const n = Math.max(1, count);
  const positions = new Float32Array(n * 8);
  const uvs = new Float32Array(n * 8);
  if (from) {
    positions.set(from.positions.subarray(0, Math.min(from.positions.length, positions.length)));
    uvs.set(from.uvs.subarray(0, Math.min(from.uvs.length, uvs.length)));
  }
  return quadGeometry(positions, uvs);
}

/** A mesh drawing `geometry`'s glyphs from font page `source` in label colour `fill`. */
export function glyphMesh(geometry: MeshGeometry, source: TextureSource, style: TextStyle, fill: number): Mesh {
  const mesh = new Mesh({ geometry, texture: new Texture({ source }) });
  // A font filled by colour is drawn white and tinted, as the library's own text does.
  mesh.tint = BitmapFontManager.getFont('', style).applyFillAsTint ? fill : 0xffffff;
  mesh.alpha = LABEL_ALPHA;
  return mesh;
}
