import { forceCenter, forceCollide, forceLink, forceManyBody, forceSimulation, type Force } from 'd3-force';
import { describe, expect, it } from 'vitest';
import { gridCollide } from './collide';
import { buildCitationGraph, nodeRadius, type NetworkNode } from './graph';
import { resolveLinks } from './layout';
import { syntheticCitations } from './synthetic';

interface Body {
  index?: number;
  r: number;
  x: number;
  y: number;
  vx: number;
  vy: number;
}

/** One pass of `force` over copies of `bodies`, as a simulation's tick applies it. */
function apply(bodies: Body[], make: (radius: (b: Body) => number) => Force<Body, never>): Body[] {
  const nodes = bodies.map((b, index) => ({ ...b, index }));
  const force = make((b) => b.r);
  force.initialize?.(nodes, () => 0.25);
  force(1);
  return nodes;
}

const d3Collide = (radius: (b: Body) => number) => forceCollide<Body>(radius) as Force<Body, never>;

describe('the collision force', () => {
  // Pairs that overlap each only with the other: d3's force and this one must agree exactly.
  it.each([
    ['close together', 1],
    // Spread this far, the grid's cells grow: pairs must still be found.
    ['a million units apart', 1e6],
  ])('pushes overlapping pairs apart exactly as d3-force does, %s', (_name, spread) => {
    const bodies: Body[] = [];
    for (let i = 0; i < 60; i++) {
      const x = (i % 8) * 100 * spread;
      const y = Math.floor(i / 8) * 100 * spread;
      bodies.push({ r: 8 + (i % 5), x, y, vx: 0.5, vy: -0.25 });
      bodies.push({ r: 5 + (i % 7), x: x + 3 + (i % 9), y: y - 2 - (i % 4), vx: -1, vy: 0.75 });
    }
    // Touching only by a hair, and far off: untouched.
    bodies.push({ r: 10, x: -500, y: -500, vx: 0, vy: 0 }, { r: 10, x: -480, y: -500, vx: 0, vy: 0 });
    const ours = apply(bodies, gridCollide);
    const theirs = apply(bodies, d3Collide);
    ours.forEach((b, i) => {
      expect(b.vx).toBeCloseTo(theirs[i].vx, 12);
      expect(b.vy).toBeCloseTo(theirs[i].vy, 12);
    });
    expect(ours.filter((b, i) => b.vx !== bodies[i].vx).length).toBe(120);
  });

  it('parts nodes at the very same place, and ignores nodes without a place', () => {
    const bodies: Body[] = [
      { r: 8, x: 10, y: 10, vx: 0, vy: 0 },
      { r: 8, x: 10, y: 10, vx: 0, vy: 0 },
    ];
    const [a, b] = apply(bodies, gridCollide);
    expect([a.vx, a.vy, b.vx, b.vy].every(Number.isFinite)).toBe(true);
    expect(a.vx).not.toBe(0);
    expect(a.vx).toBeCloseTo(-b.vx, 12);
    const lost = apply([{ r: 8, x: NaN, y: 0, vx: 0, vy: 0 }, ...bodies], gridCollide);
    expect(lost[0].vx).toBe(0);
  });

  // The whole layout with either collision force: the same picture in kind, no disc over another.
  it('lays the network out like d3-force collision does: no overlaps, the same spread', () => {
    const layout = (collide: (radius: (n: NetworkNode) => number) => Force<NetworkNode, never>) => {
      const { nodes, links } = buildCitationGraph(syntheticCitations(80, 320));
      const simulation = forceSimulation(nodes)
        .force('link', forceLink(resolveLinks(nodes, links)).distance(60).strength(0.35))
        .force('charge', forceManyBody<NetworkNode>().strength(-170).distanceMax(360))
        .force('center', forceCenter(400, 300))
        .force('collide', collide((n) => nodeRadius(n) + 4))
        .velocityDecay(0.55)
        .stop()
        .tick(300);
      expect(simulation.alpha()).toBeLessThan(simulation.alphaMin());
      let overlaps = 0;
      for (let i = 0; i < nodes.length; i++)
        for (let j = i + 1; j < nodes.length; j++)
          if (Math.hypot(nodes[i].x! - nodes[j].x!, nodes[i].y! - nodes[j].y!) < nodeRadius(nodes[i]) + nodeRadius(nodes[j]) + 8 - 1) overlaps++;
      const xs = nodes.map((n) => n.x!);
      const ys = nodes.map((n) => n.y!);
      return { overlaps, width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
    };
    const ours = layout(gridCollide);
    const theirs = layout((radius) => forceCollide(radius) as Force<NetworkNode, never>);
    expect(theirs.overlaps).toBe(0);
    expect(ours.overlaps).toBe(0);
    expect(ours.width / theirs.width).toBeGreaterThan(0.9);
    expect(ours.width / theirs.width).toBeLessThan(1.1);
    expect(ours.height / theirs.height).toBeGreaterThan(0.9);
    expect(ours.height / theirs.height).toBeLessThan(1.1);
  });
});
