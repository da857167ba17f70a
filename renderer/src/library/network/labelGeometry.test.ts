import { describe, expect, it, vi } from 'vitest';
import type { NetworkNode } from './graph';
import { glyphRuns, placeRun, type LaidGlyph } from './labelGeometry';

// The drawing library needs a browser; only the arrays given to its meshes are checked here.
vi.mock('pixi.js', () => ({
  MeshGeometry: class {
    constructor(options: object) {
      Object.assign(this, options);
    }
  },
}));

const node = (kind: NetworkNode['kind'], x: number, y: number): NetworkNode => ({ id: 'n', label: 'n', kind, degree: 0, venueType: 'unknown', x, y });

// Two glyphs on one page and one on another, in a label 12 wide: as laid out from its left edge.
const pageA = { id: 'a' };
const pageB = { id: 'b' };
const uvs = (u: number) => ({ x0: u, y0: 0, x1: u + 0.1, y1: 0, x2: u + 0.1, y2: 0.2, x3: u, y3: 0.2 });
const glyph = (x: number, page: object, u: number): LaidGlyph => ({ x, y: 1, width: 4, height: 6, texture: { source: page, uvs: uvs(u) } as unknown as LaidGlyph['texture'] });
const glyphs = [glyph(0, pageA, 0.1), glyph(4, pageB, 0.5), glyph(8, pageA, 0.3)];

// Each quad's box (left, top, right, bottom) from the eight corners written for it.
const boxes = (out: Float32Array) => {
  const list: number[][] = [];
  for (let at = 0; at < out.length; at += 8) list.push([out[at], out[at + 1], out[at + 4], out[at + 5]]);
  return list;
};

describe('label geometry', () => {
  it('groups glyphs by font page, anchored at the label top centre, with their texture coordinates', () => {
    const runs = glyphRuns(glyphs, 12);
    expect(runs.map((r) => r.source)).toEqual([pageA, pageB]);
    expect(Array.from(runs[0].quads)).toEqual([-6, 1, -2, 7, 2, 1, 6, 7]);
    expect(Array.from(runs[1].quads)).toEqual([-2, 1, 2, 7]);
    expect(Array.from(runs[1].uvs)).toEqual(Object.values(uvs(0.5)).map((v) => Math.fround(v)));
  });

  // A paper's disc has radius 8, a cited work's with no links 5; labels hang 4 below the disc.
  it.each([
    { name: 'paper at zoom 1', kind: 'paper' as const, x: 100, y: 50, k: 1, boxes: [[94, 63, 98, 69], [102, 63, 106, 69]] },
    { name: 'moved node', kind: 'paper' as const, x: -20, y: 10, k: 1, boxes: [[-26, 23, -22, 29], [-18, 23, -14, 29]] },
    { name: 'cited work, zoom 2: half size on the world', kind: 'cited' as const, x: 0, y: 0, k: 2, boxes: [[-3, 9.5, -1, 12.5], [1, 9.5, 3, 12.5]] },
  ])('places a shown label centred under its node: $name', ({ kind, x, y, k, boxes: expected }) => {
    const [run] = glyphRuns(glyphs, 12);
    const out = new Float32Array(3 * 8).fill(7);
    placeRun(out, 1, run.quads, node(kind, x, y), k, true);
    expect(boxes(out)).toEqual([[7, 7, 7, 7], ...expected]);
    // Corners go round the quad in the order of its texture coordinates.
    expect(Array.from(out.subarray(8, 16))).toEqual([expected[0][0], expected[0][1], expected[0][2], expected[0][1], expected[0][2], expected[0][3], expected[0][0], expected[0][3]]);
  });

  it('collapses a hidden label to nothing and leaves other labels alone', () => {
    const [run] = glyphRuns(glyphs, 12);
    const out = new Float32Array(4 * 8).fill(7);
    placeRun(out, 1, run.quads, node('paper', 100, 50), 1, false);
    expect(Array.from(out.subarray(8, 24))).toEqual(new Array(16).fill(0));
    expect(Array.from(out.subarray(0, 8))).toEqual(new Array(8).fill(7));
    expect(Array.from(out.subarray(24))).toEqual(new Array(8).fill(7));
  });
});
