// The links' geometry: every link a quad of one mesh, rewritten in place as the layout moves.
import { MeshGeometry } from 'pixi.js';
import type { NetworkLink } from './graph';

/**
 * The links as quads in one mesh: eight typed-array writes per link (no array made per link),
 * where a stroked path would be tessellated anew on every layout step.
 */
export function linkQuads(links: readonly NetworkLink[], skip: (l: NetworkLink) => boolean, halfWidth: number, out: Float32Array): number {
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

// Both written element by element: an array literal per link would be thousands of small arrays
// made while the page waits for the graph to show.
function quadIndices(count: number): Uint32Array {
  const indices = new Uint32Array(count * 6);
  for (let i = 0, at = 0, v = 0; i < count; i++, at += 6, v += 4) {
    indices[at] = v;
    indices[at + 1] = v + 1;
    indices[at + 2] = v + 2;
    indices[at + 3] = v;
    indices[at + 4] = v + 2;
    indices[at + 5] = v + 3;
  }
  return indices;
}

/** Each quad's texture coordinates: across the link from one long edge (v = 0) to the other (v = 1). */
function quadUvs(count: number): Float32Array {
  const uvs = new Float32Array(count * 8);
  // Per quad: (0, 0), (1, 0), (1, 1), (0, 1); the zeros are already there.
  for (let at = 0; at < uvs.length; at += 8) {
    uvs[at + 2] = 1;
    uvs[at + 4] = 1;
    uvs[at + 5] = 1;
    uvs[at + 7] = 1;
  }
  return uvs;
}

/**
 * A mesh of the quads `positions` and `uvs` hold, eight numbers each. Always drawn by the mesh
 * shader (a small mesh would otherwise join the sprite batches), so the shader the warm-up
 * compiles is the one links and labels use.
 */
export function quadGeometry(positions: Float32Array, uvs: Float32Array): MeshGeometry {
  const geometry = new MeshGeometry({ positions, uvs, indices: quadIndices(positions.length / 8) });
  geometry.batchMode = 'no-batch';
  return geometry;
}

/** A mesh of link quads with room for `count` links. */
export function linkGeometry(count: number): MeshGeometry {
  const n = Math.max(1, count);
  return quadGeometry(new Float32Array(n * 8), quadUvs(n));
}
