// The network's force layout (d3-force): seeding, cold and warm starts.
import { forceCenter, forceCollide, forceLink, forceManyBody, forceSimulation, type Simulation } from 'd3-force';
import { nodeRadius, type GraphLink, type NetworkLink, type NetworkNode } from './graph';
import { unpackMotion } from './layoutMessages';

export type NetworkSimulation = Simulation<NetworkNode, NetworkLink>;

export interface LayoutResult {
  simulation: NetworkSimulation;
  links: NetworkLink[];
  /** Some node kept its earlier position: the view keeps its pan and zoom. */
  warm: boolean;
}

export const COLD_TICKS = 120;
export const DEFAULT_AREA = { width: 800, height: 600 };
const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));

/** The i-th point of a sunflower spiral around (cx, cy): new nodes start spread out, never stacked. */
export function sunflowerSeed(i: number, cx: number, cy: number): { x: number; y: number } {
  const radius = 12 * Math.sqrt(0.5 + i);
  const angle = i * GOLDEN_ANGLE;
  return { x: cx + radius * Math.cos(angle), y: cy + radius * Math.sin(angle) };
}

/**
 * The x, y, vx, vy of every node (four numbers a node) that had a place in `previous`, the nodes of
 * the layout before, found by id; NaN for the others, which are seeded where the simulation runs
 * (`seedMotion`). `warm` when some node kept its place.
 */
export function carriedMotion(nodes: readonly NetworkNode[], previous: readonly NetworkNode[]): { motion: Float64Array; warm: boolean } {
  const motion = new Float64Array(nodes.length * 4).fill(NaN);
  if (previous.length === 0) return { motion, warm: false };
  const at = new Map<string, number>();
  previous.forEach((n, i) => at.set(n.id, i));
  let warm = false;
  for (let i = 0; i < nodes.length; i++) {
    const j = at.get(nodes[i].id);
    if (j === undefined) continue;
    const { x, y, vx, vy } = previous[j];
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    motion[4 * i] = x as number;
    motion[4 * i + 1] = y as number;
    motion[4 * i + 2] = vx ?? 0;
    motion[4 * i + 3] = vy ?? 0;
    warm = true;
  }
  return { motion, warm };
}

/** Seeds the i-th node, when it has no place in `motion`, on the sunflower spiral around the area's centre, at rest. */
export function seedMotion(motion: Float64Array, size: { width: number; height: number }): void {
  const { width, height } = layoutArea(size);
  for (let i = 0; 4 * i + 3 < motion.length; i++) {
    if (Number.isFinite(motion[4 * i]) && Number.isFinite(motion[4 * i + 1])) {
      if (!Number.isFinite(motion[4 * i + 2]) || !Number.isFinite(motion[4 * i + 3])) motion[4 * i + 2] = motion[4 * i + 3] = 0;
      continue;
    }
    const seed = sunflowerSeed(i, width / 2, height / 2);
    motion[4 * i] = seed.x;
    motion[4 * i + 1] = seed.y;
    motion[4 * i + 2] = 0;
    motion[4 * i + 3] = 0;
  }
}

/** The links whose two ends are among `nodes`, resolved to the node objects. */
export function resolveLinks(nodes: readonly NetworkNode[], graphLinks: readonly GraphLink[]): NetworkLink[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const links: NetworkLink[] = [];
  for (const link of graphLinks) {
    const source = byId.get(link.source);
    const target = byId.get(link.target);
    if (source && target) links.push({ source, target });
  }
  return links;
}

const layoutArea = (size: { width: number; height: number }) => ({ width: size.width || DEFAULT_AREA.width, height: size.height || DEFAULT_AREA.height });

/**
 * The simulation over seeded nodes. A warm update is reheated gently; a cold one runs 120 ticks at
 * once so the first picture is readable. With `animate` it then goes on settling on its own timer.
 */
export function simulate(nodes: NetworkNode[], links: NetworkLink[], size: { width: number; height: number }, warm: boolean, animate: boolean): NetworkSimulation {
  const { width, height } = layoutArea(size);
  const simulation: NetworkSimulation = forceSimulation(nodes)
    .force('link', forceLink<NetworkNode, NetworkLink>(links).distance(60).strength(0.35))
    .force('charge', forceManyBody<NetworkNode>().strength(-170).distanceMax(360))
    .force('center', forceCenter<NetworkNode>(width / 2, height / 2))
    .force('collide', forceCollide<NetworkNode>((n) => nodeRadius(n) + 4))
    .velocityDecay(0.55)
    .stop();
  if (warm) simulation.alpha(0.3);
  else simulation.tick(COLD_TICKS);
  if (animate) simulation.restart();
  return simulation;
}

/**
 * Lays `nodes` out in an area of `width` × `height` on this thread: each keeps its place among
 * `previous` or is seeded, then the simulation
 * (unless `animate` is false, for callers that drive ticks themselves, it goes on settling on its
 * own timer).
 */
export function layoutGraph(
  nodes: NetworkNode[],
  graphLinks: readonly GraphLink[],
  previous: readonly NetworkNode[],
  size: { width: number; height: number },
  animate = true,
): LayoutResult {
  const { motion, warm } = carriedMotion(nodes, previous);
  seedMotion(motion, size);
  unpackMotion(nodes, motion);
  const links = resolveLinks(nodes, graphLinks);
  return { simulation: simulate(nodes, links, size, warm, animate), links, warm };
}

/**
 * How often positions go out while the layout settles. Each set of positions is a new picture to
 * draw, and drawing a large network takes CPU from the ticks: several ticks' worth of motion go
 * into one picture, and the last positions always go out.
 */
export const SETTLE_POST_MS = 100;

/**
 * Settles `simulation` to its end, tick after tick with nothing in between, calling `onPost` when
 * `SETTLE_POST_MS` passed since the start or the last call, and once with true after the last
 * tick. For a worker, which the page ends when it wants the layout stopped: turning to the loop
 * between ticks to hear a stop cost more than the ticks at times (a turn took 8 ms in WebKitGTK's
 * workers, about a tick's time at a thousand nodes).
 */
/** What `settle` drives: d3-force's simulation or the worker's own (`ForceLayout`). */
export interface Settling {
  alpha(): number;
  alphaMin(): number;
  tick(): unknown;
}

export function settle(simulation: Settling, onPost: (settled: boolean) => void, now: () => number = () => performance.now()): void {
  let posted = now();
  while (simulation.alpha() >= simulation.alphaMin()) {
    simulation.tick();
    if (simulation.alpha() >= simulation.alphaMin() && now() - posted >= SETTLE_POST_MS) {
      posted = now();
      onPost(false);
    }
  }
  onPost(true);
}
