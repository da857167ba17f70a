import { describe, expect, it, vi } from 'vitest';
import type { NetworkLink, NetworkNode } from './graph';
import { linkGeometry, linkQuads } from './linkGeometry';

// The drawing library needs a browser; only the arrays given to its mesh are checked here.
vi.mock('pixi.js', () => ({
  MeshGeometry: class {
    constructor(options: object) {
      Object.assign(this, options);
    }
  },
}));

const node = (id: string, x: number, y: number): NetworkNode => ({ id, label: id, kind: 'cited', degree: 1, venueType: 'unknown', x, y });

describe('link geometry', () => {
  it('makes two triangles and edge-to-edge texture coordinates for every quad', () => {
    const geometry = linkGeometry(3);
    expect(Array.from(geometry.indices)).toEqual([0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11]);
    expect(Array.from(geometry.uvs)).toEqual([0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1]);
    expect(geometry.positions.length).toBe(3 * 8);
  });

  it('places each shown link as a quad around its two ends and collapses the rest', () => {
    const a = node('a', 0, 0);
    const b = node('b', 10, 0);
    const c = node('c', 10, 20);
    const links: NetworkLink[] = [
      { source: a, target: b },
      { source: b, target: c },
      { source: a, target: c },
    ];
    const out = new Float32Array(3 * 8).fill(7);
    const drawn = linkQuads(links, (l) => l.target === c && l.source === a, 1, out);
    expect(drawn).toBe(2);
    // Along x: the long edges one unit either side; along y (from b to c): one unit to each side in x.
    expect(Array.from(out.subarray(0, 8))).toEqual([0, 1, 10, 1, 10, -1, 0, -1]);
    expect(Array.from(out.subarray(8, 16))).toEqual([9, 0, 9, 20, 11, 20, 11, 0]);
    expect(Array.from(out.subarray(16))).toEqual(new Array(8).fill(0));
  });
});
