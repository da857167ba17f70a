import { describe, expect, it } from 'vitest';
import { buildCitationGraph, nodeRadius, type NetworkNode } from './graph';
import { ForceLayout } from './forces';
import { simulate } from './layout';
import { packKinds, unpackNodes, type LayoutRequest } from './layoutMessages';
import { syntheticCitations } from './synthetic';

const SIZE = { width: 800, height: 600 };
const CENTRE = { x: 400, y: 300 };

/** A graph as the worker gets it, with each node's start given by `place` (index → x, y). */
function request(papers: number, works: number, place: (i: number) => [number, number]): LayoutRequest {
  const { nodes, pairs } = buildCitationGraph(syntheticCitations(papers, works));
  const motion = new Float64Array(nodes.length * 4);
  nodes.forEach((_, i) => motion.set([...place(i), 0, 0], 4 * i));
  return { gen: 1, size: SIZE, warm: false, ...packKinds(nodes), motion, links: pairs };
}

const spiral = (i: number): [number, number] => [400 + 12 * Math.sqrt(0.5 + i) * Math.cos(i * 2.39996), 300 + 12 * Math.sqrt(0.5 + i) * Math.sin(i * 2.39996)];

const CASES: [string, number, number, (i: number) => [number, number]][] = [
  ['a small network from the spiral', 30, 90, spiral],
  // Every node within a few pixels: each overlaps many others.
  ['a clump where every node overlaps', 20, 60, (i) => [400 + (i % 7) * 0.9, 300 + Math.floor(i / 7) * 0.7]],
  // Two groups far past the many-body force's 360 px: neither pushes the other.
  ['two groups 3,000 px apart', 40, 120, (i) => { const [x, y] = spiral(i >> 1); return [x + (i & 1) * 3000, y]; }],
  // Nodes on the very same spot must be parted, not left stacked or sent to NaN.
  ['nodes stacked in pairs', 20, 40, (i) => spiral(i >> 1)],
];

/** The largest difference of position and velocity between d3's nodes and ours. */
function gap(nodes: NetworkNode[], ours: ForceLayout): number {
  let most = 0;
  nodes.forEach((n, i) => {
    most = Math.max(most, Math.abs((n.x as number) - ours.x[i]), Math.abs((n.y as number) - ours.y[i]), Math.abs((n.vx as number) - ours.vx[i]), Math.abs((n.vy as number) - ours.vy[i]));
  });
  return most;
}

describe('the layout worker forces', () => {
  it.each(CASES)('%s: the very picture of d3-force, tick after tick until the alpha rule says it settled', (_name, papers, works, place) => {
    const req = request(papers, works, place);
    const d3 = unpackNodes(structuredClone(req));
    const reference = simulate(d3.nodes, d3.links, req.size, true, false).alpha(1);
    const ours = new ForceLayout({ ...structuredClone(req), centre: CENTRE });
    let ticks = 0;
    for (const at of [1, 20, 120, 300]) {
      reference.tick(at - ticks);
      ours.tick(at - ticks);
      ticks = at;
      expect(ours.alpha()).toBeCloseTo(reference.alpha(), 12);
      // Sums taken in another order part them by rounding only.
      expect(gap(d3.nodes, ours)).toBeLessThan(1e-6);
    }
    // Settled at the very tick d3's simulation stops.
    expect(ours.alpha()).toBeLessThan(ours.alphaMin());
    expect(ours.alpha() / (1 - ours.alphaDecay())).toBeGreaterThanOrEqual(ours.alphaMin());
    expect(ours.x.every(Number.isFinite) && ours.y.every(Number.isFinite)).toBe(true);
  });

  it('parts nodes that overlap: once settled no two overlap by more than a pixel', () => {
    const req = request(40, 160, (i) => [400 + (i % 13) * 0.5, 300 + Math.floor(i / 13) * 0.5]);
    const layout = new ForceLayout({ ...req, centre: CENTRE });
    while (layout.alpha() >= layout.alphaMin()) layout.tick();
    const { nodes } = unpackNodes(req);
    let worst = 0;
    for (let i = 0; i < layout.n; i++)
      for (let j = i + 1; j < layout.n; j++) worst = Math.max(worst, nodeRadius(nodes[i]) + nodeRadius(nodes[j]) + 8 - Math.hypot(layout.x[i] - layout.x[j], layout.y[i] - layout.y[j]));
    expect(worst).toBeLessThan(1);
  });

  it('hands its motion over as one buffer of x, y, vx, vy a node', () => {
    const layout = new ForceLayout({ ...request(10, 20, spiral), centre: CENTRE }).tick(5);
    const motion = layout.motion();
    expect(motion.length).toBe(layout.n * 4);
    expect(Array.from(motion.subarray(4, 8))).toEqual([layout.x[1], layout.y[1], layout.vx[1], layout.vy[1]]);
  });
});

describe('an unseeded start', () => {
  it('places nodes with no position where d3-force would, and settles instead of stalling', () => {
    const req = request(10, 30, spiral);
    req.motion.fill(NaN, 0, 4 * 5);
    const d3 = unpackNodes(structuredClone(req));
    for (const n of d3.nodes.slice(0, 5)) Object.assign(n, { x: undefined, y: undefined, vx: undefined, vy: undefined });
    const reference = simulate(d3.nodes, d3.links, req.size, true, false).alpha(1);
    const ours = new ForceLayout({ ...structuredClone(req), centre: CENTRE });
    reference.tick(300);
    ours.tick(300);
    expect(ours.x.every(Number.isFinite) && ours.y.every(Number.isFinite)).toBe(true);
    expect(gap(d3.nodes, ours)).toBeLessThan(1e-6);
  });
});
