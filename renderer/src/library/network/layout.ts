// The network's force layout (d3-force): seeding, cold and warm starts.
import { forceCenter, forceCollide, forceLink, forceManyBody, forceSimulation, type Simulation } from 'd3-force';
import { nodeRadius, type GraphLink, type NetworkLink, type NetworkNode } from './graph';

export type NetworkSimulation = Simulation<NetworkNode, NetworkLink>;

export interface LayoutResult {
  simulation: NetworkSimulation;
  links: NetworkLink[];
  /** Some node kept its earlier position: the view keeps its pan and zoom. */
  warm: boolean;
}

type Motion = Pick<NetworkNode, 'x' | 'y' | 'vx' | 'vy'>;

export const COLD_TICKS = 120;
export const DEFAULT_AREA = { width: 800, height: 600 };
const GOLDEN_ANGLE = Math.PI * (3 - Math.sqrt(5));

/** The i-th point of a sunflower spiral around (cx, cy): new nodes start spread out, never stacked. */
export function sunflowerSeed(i: number, cx: number, cy: number): { x: number; y: number } {
  const radius = 12 * Math.sqrt(0.5 + i);
  const angle = i * GOLDEN_ANGLE;
  return { x: cx + radius * Math.cos(angle), y: cy + radius * Math.sin(angle) };
}

/** Where every node of a previous layout was, by id. */
export function rememberMotion(nodes: readonly NetworkNode[]): Map<string, Motion> {
  return new Map(nodes.map((n) => [n.id, { x: n.x, y: n.y, vx: n.vx, vy: n.vy }]));
}

/**
 * Lays `nodes` out in an area of `width` × `height`. Nodes whose id was in `previous` start where
 * they were and the simulation is reheated gently; otherwise 120 ticks run at once so the first
 * picture is readable, and the simulation goes on settling on its own timer (unless `animate` is
 * false, for callers that drive ticks themselves).
 */
export function layoutGraph(
  nodes: NetworkNode[],
  graphLinks: readonly GraphLink[],
  previous: ReadonlyMap<string, Motion>,
  size: { width: number; height: number },
  animate = true,
): LayoutResult {
  const width = size.width || DEFAULT_AREA.width;
  const height = size.height || DEFAULT_AREA.height;
  let warm = false;
  nodes.forEach((node, i) => {
    const before = previous.get(node.id);
    if (before && Number.isFinite(before.x) && Number.isFinite(before.y)) {
      Object.assign(node, before);
      warm = true;
    } else {
      Object.assign(node, sunflowerSeed(i, width / 2, height / 2), { vx: 0, vy: 0 });
    }
  });
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const links: NetworkLink[] = [];
  for (const link of graphLinks) {
    const source = byId.get(link.source);
    const target = byId.get(link.target);
    if (source && target) links.push({ source, target });
  }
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
  return { simulation, links, warm };
}
