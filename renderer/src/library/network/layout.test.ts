import { describe, expect, it } from 'vitest';
import { buildCitationGraph, IDENTITY_TRANSFORM, type NetworkNode } from './graph';
import { startForces } from './layoutJob';
import { carriedMotion, COLD_TICKS, layoutGraph, resolveLinks, seedMotion, settle, SETTLE_POST_MS, simulate, sunflowerSeed } from './layout';
import { packKinds, unpackMotion, unpackNodes } from './layoutMessages';
import { syntheticCitations as corpus } from './synthetic';
import { CLICK_SLOP, hitTest, moveGesture, pressGesture, releaseGesture, toWorld, zoomAt } from './pointer';

const finite = (nodes: NetworkNode[]) => nodes.every((n) => [n.x, n.y, n.vx, n.vy].every((v) => Number.isFinite(v)));

describe('force layout', () => {

  it('settles tick after tick to the end, sending positions at a bounded rate and the last ones always', () => {
    const { nodes, links } = buildCitationGraph(corpus(30, 60));
    const { simulation } = layoutGraph(nodes, links, [], { width: 800, height: 600 }, false);
    // Each tick takes 7 ms on this clock: a post every 15 ticks.
    let clock = 0;
    const tick = simulation.tick.bind(simulation);
    let ticks = 0;
    simulation.tick = ((n?: number) => {
      clock += 7;
      ticks++;
      return tick(n);
    }) as typeof simulation.tick;
    const posts: { settled: boolean; at: number; ticks: number; alpha: number }[] = [];
    settle(simulation, (settled) => posts.push({ settled, at: clock, ticks, alpha: simulation.alpha() }), () => clock);
    const ticksLeft = Math.ceil(Math.log(simulation.alphaMin() / Math.pow(1 - simulation.alphaDecay(), COLD_TICKS)) / Math.log(1 - simulation.alphaDecay()));
    expect(ticks).toBe(ticksLeft);
    expect(simulation.alpha()).toBeLessThan(simulation.alphaMin());
    expect(finite(nodes)).toBe(true);
    const gaps = posts.map((p, i) => p.at - (i === 0 ? 0 : posts[i - 1].at));
    expect(gaps.slice(0, -1)).toEqual(gaps.slice(0, -1).map(() => Math.ceil(SETTLE_POST_MS / 7) * 7));
    expect(posts.length).toBe(Math.ceil(ticksLeft / Math.ceil(SETTLE_POST_MS / 7)));
    expect(posts.slice(0, -1).every((p) => !p.settled && p.alpha >= simulation.alphaMin())).toBe(true);
    expect(posts.at(-1)).toMatchObject({ settled: true, at: ticksLeft * 7, ticks: ticksLeft });

    // Already settled: the last positions go out once, with no tick.
    const seen: boolean[] = [];
    settle(simulation, (settled) => seen.push(settled), () => clock);
    expect(seen).toEqual([true]);
    expect(ticks).toBe(ticksLeft);
  });

  it('seeds on a sunflower spiral: distinct points around the centre', () => {
    const points = Array.from({ length: 200 }, (_, i) => sunflowerSeed(i, 400, 300));
    expect(points[0].x).toBeCloseTo(400 + 12 * Math.sqrt(0.5));
    expect(points[0].y).toBeCloseTo(300);
    expect(new Set(points.map((p) => `${p.x.toFixed(3)},${p.y.toFixed(3)}`)).size).toBe(200);
  });

  it.each([
    [{ width: 800, height: 600 }],
    // A container not laid out yet measures 0 × 0: the default area is used.
    [{ width: 0, height: 0 }],
  ])('a cold layout of %j leaves no NaN and spreads the nodes', (size) => {
    const { nodes, links } = buildCitationGraph(corpus(60, 120));
    const result = layoutGraph(nodes, links, [], size, false);
    expect(result.warm).toBe(false);
    expect(result.links).toHaveLength(links.length);
    expect(finite(nodes)).toBe(true);
    // The cold start ran its ticks: alpha decayed from 1.
    expect(result.simulation.alpha()).toBeCloseTo(Math.pow(1 - result.simulation.alphaDecay(), COLD_TICKS), 5);
    const xs = nodes.map((n) => n.x as number);
    expect(Math.max(...xs) - Math.min(...xs)).toBeGreaterThan(200);
    // Centred on the area (800 × 600 when the container had no size).
    const mean = xs.reduce((a, b) => a + b, 0) / xs.length;
    expect(mean).toBeGreaterThan(300);
    expect(mean).toBeLessThan(500);
  });

  it('a warm re-layout keeps the positions of nodes that carry over and seeds only the new ones', () => {
    const first = buildCitationGraph(corpus(30, 50));
    // Settled, as a network the user has been looking at for a while.
    layoutGraph(first.nodes, first.links, [], { width: 800, height: 600 }, false).simulation.tick(300);
    const before = new Map(first.nodes.map((n) => [n.id, { x: n.x as number, y: n.y as number }]));

    const second = buildCitationGraph([...corpus(30, 50), { key: 'fresh', title: 'Fresh', citing_paper_ids: ['p1', 'p2'] }]);
    const result = layoutGraph(second.nodes, second.links, first.nodes, { width: 800, height: 600 }, false);
    expect(result.warm).toBe(true);
    expect(result.simulation.alpha()).toBe(0.3);
    for (const n of second.nodes) if (before.has(n.id)) expect({ x: n.x, y: n.y }).toEqual(before.get(n.id));
    const fresh = second.nodes.find((n) => n.id === 'cited:fresh') as NetworkNode;
    expect(fresh.x).toEqual(sunflowerSeed(second.nodes.indexOf(fresh), 400, 300).x);

    // Settling from the warm start moves the old nodes a little, not to a new picture.
    result.simulation.tick(30);
    expect(finite(second.nodes)).toBe(true);
    const drift = second.nodes.filter((n) => before.has(n.id)).map((n) => Math.hypot((n.x as number) - before.get(n.id)!.x, (n.y as number) - before.get(n.id)!.y));
    const xs = [...before.values()].map((p) => p.x);
    const extent = Math.max(...xs) - Math.min(...xs);
    expect(drift.reduce((a, b) => a + b, 0) / drift.length).toBeLessThan(extent * 0.05);
  });

  it('drops links whose ends are missing', () => {
    const { nodes } = buildCitationGraph(corpus(4, 2));
    const result = layoutGraph(nodes, [{ source: 'p0', target: 'cited:w0' }, { source: 'gone', target: 'cited:w0' }], [], { width: 400, height: 300 }, false);
    expect(result.links.map((l) => [l.source.id, l.target.id])).toEqual([['p0', 'cited:w0']]);
  });
});

describe('layout off the page', () => {
  // The worker gets the nodes as flat arrays and sends positions back the same way: the picture
  // must be the very one the page would lay out itself, cold and warm.
  it.each([
    ['cold', false],
    ['warm', true],
  ])('a %s layout through the worker messages equals the in-page layout', (_name, warmStart) => {
    const size = { width: 900, height: 500 };
    // The page sends what carried over (NaN for the rest); the worker seeds and simulates.
    const make = () => {
      const { nodes, links, pairs } = buildCitationGraph(corpus(40, 90));
      const previous = warmStart ? nodes.slice(0, 30).map((n, i) => ({ ...n, x: 10 * i, y: 400 - 7 * i, vx: 0.5, vy: -0.25 })) : [];
      return { nodes, links: resolveLinks(nodes, links), pairs, ...carriedMotion(nodes, previous) };
    };
    const page = make();
    expect(page.warm).toBe(warmStart);
    // A node that carried over keeps its place; the others are still to be seeded.
    expect(Array.from(page.motion.subarray(0, 4))).toEqual(warmStart ? [0, 400, 0.5, -0.25] : [NaN, NaN, NaN, NaN]);
    expect(Number.isNaN(page.motion[4 * 35])).toBe(true);
    seedMotion(page.motion, size);
    unpackMotion(page.nodes, page.motion);
    const inPage = simulate(page.nodes, page.links, size, page.warm, false);

    const sent = make();
    const request = structuredClone({ gen: 1, size, warm: sent.warm, ...packKinds(sent.nodes), motion: sent.motion, links: sent.pairs });
    const inWorker = unpackNodes(structuredClone(request));
    expect(inWorker.links.map((l) => [Number(l.source.id), Number(l.target.id)])).toEqual(
      sent.links.map((l) => [sent.nodes.indexOf(l.source), sent.nodes.indexOf(l.target)]),
    );
    // What the worker runs: its own forces (held to d3-force's in forces.test.ts).
    const worker = startForces(request);
    expect(worker.alpha()).toBeCloseTo(inPage.alpha(), 12);
    for (let step = 0; step < 25; step++) {
      inPage.tick();
      worker.tick();
    }
    unpackMotion(sent.nodes, worker.motion());
    expect(finite(sent.nodes)).toBe(true);
    sent.nodes.forEach((n, i) => {
      expect(n.x).toBeCloseTo(page.nodes[i].x as number, 7);
      expect(n.y).toBeCloseTo(page.nodes[i].y as number, 7);
    });
  });
});

describe('pointer rules', () => {
  const nodes: NetworkNode[] = [
    { id: 'p', label: 'p', kind: 'paper', degree: 1, venueType: 'unknown', x: 100, y: 100 },
    { id: 'c', label: 'c', kind: 'cited', degree: 3, venueType: 'journal', x: 108, y: 100 },
  ];

  it.each([
    [{ x: 100, y: 100 }, 'c'], // both hold it: the one drawn last wins
    [{ x: 89, y: 100 }, 'p'], // radius 8 + 3
    [{ x: 88.9, y: 100 }, null],
    [{ x: 120.8, y: 100 }, 'c'], // radius 9.8 + 3
    [{ x: 121, y: 100 }, null],
  ])('hitTest at %j is %s', (p, id) => expect(hitTest(nodes, p)?.id ?? null).toBe(id));

  it('turns canvas points into world points through the view transform', () => {
    expect(toWorld({ x: 250, y: 130 }, { x: 50, y: 30, k: 2 })).toEqual({ x: 100, y: 50 });
  });

  it.each([
    [1, 0], // 1 px in total: still a click
    [CLICK_SLOP, 0], // 3 px: still a click
    [2, 2], // 4 px: a pan
    [0, 4],
  ])('a press moved by (%d, %d) selects only when it stayed within the slop', (dx, dy) => {
    const start = { x: 10, y: 10 };
    let g = pressGesture('c', start, IDENTITY_TRANSFORM);
    const moved = moveGesture(g, { x: 10 + dx, y: 10 + dy });
    g = moved.gesture;
    expect(moved.transform).toEqual({ x: dx, y: dy, k: 1 });
    const isClick = Math.abs(dx) + Math.abs(dy) <= CLICK_SLOP;
    expect(releaseGesture(g, null)).toBe(isClick ? 'c' : null);
    expect(releaseGesture(g, 'p')).toBe(isClick ? 'c' : 'p');
  });

  it('a pan stays a pan when the pointer comes back; clicks toggle and clear the selection', () => {
    let g = pressGesture('c', { x: 0, y: 0 }, IDENTITY_TRANSFORM);
    g = moveGesture(g, { x: 10, y: 0 }).gesture;
    g = moveGesture(g, { x: 0, y: 0 }).gesture;
    expect(releaseGesture(g, null)).toBe(null);
    expect(releaseGesture(pressGesture('c', { x: 0, y: 0 }, IDENTITY_TRANSFORM), 'c')).toBe(null);
    expect(releaseGesture(pressGesture(null, { x: 0, y: 0 }, IDENTITY_TRANSFORM), 'c')).toBe(null);
  });

  it('zooms around the pointer and stops at 0.3 and 4', () => {
    const t = { x: 40, y: 20, k: 1 };
    const p = { x: 300, y: 200 };
    const zoomed = zoomAt(t, p, -200);
    expect(zoomed.k).toBeCloseTo(Math.exp(0.4));
    // The world point under the pointer stays under it.
    const before = toWorld(p, t);
    const after = toWorld(p, zoomed);
    expect(after.x).toBeCloseTo(before.x);
    expect(after.y).toBeCloseTo(before.y);
    let out = t;
    for (let i = 0; i < 50; i++) out = zoomAt(out, p, 500);
    expect(out.k).toBe(0.3);
    let inward = t;
    for (let i = 0; i < 50; i++) inward = zoomAt(inward, p, -500);
    expect(inward.k).toBe(4);
  });
});
