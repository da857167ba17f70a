// What the page and the layout worker send each other: the nodes as flat arrays (no objects cross
// the thread boundary), positions and velocities four numbers a node.
import { type NetworkLink, type NetworkNode } from './graph';

/** A graph to lay out; the page stops a layout by ending the worker. */
export interface LayoutRequest {
  gen: number;
  size: { width: number; height: number };
  warm: boolean;
  /** 1 for a paper, 0 for a cited work. */
  kinds: Uint8Array;
  degrees: Float64Array;
  /** x, y, vx, vy of each node; NaN for a node to be seeded where the simulation runs. */
  motion: Float64Array;
  /** Source and target index of each link. */
  links: Uint32Array;
}

export interface LayoutReply {
  gen: number;
  motion: Float64Array;
  settled: boolean;
  /** With the settled positions: where the worker's time went. */
  work?: LayoutWork;
}

/** A layout's time in the worker (ms): the first ticks, the ticks after them, and sending positions. */
export interface LayoutWork {
  coldMs: number;
  settleMs: number;
  postMs: number;
  /** Positions sent before the settled ones. */
  posts: number;
}

/** Source and target index of each link. */
export function linkPairs(nodes: readonly NetworkNode[], links: readonly NetworkLink[]): Uint32Array {
  const index = new Map(nodes.map((n, i) => [n, i]));
  const pairs = new Uint32Array(links.length * 2);
  links.forEach((l, i) => {
    pairs[2 * i] = index.get(l.source) ?? 0;
    pairs[2 * i + 1] = index.get(l.target) ?? 0;
  });
  return pairs;
}

/** The links of `pairs` between the node objects themselves. */
export function pairedLinks(nodes: readonly NetworkNode[], pairs: Uint32Array): NetworkLink[] {
  const links: NetworkLink[] = new Array(pairs.length >> 1);
  for (let i = 0; i + 1 < pairs.length; i += 2) links[i >> 1] = { source: nodes[pairs[i]], target: nodes[pairs[i + 1]] };
  return links;
}

/** What the forces read of each node besides its motion. */
export function packKinds(nodes: readonly NetworkNode[]): { kinds: Uint8Array; degrees: Float64Array } {
  const kinds = new Uint8Array(nodes.length);
  const degrees = new Float64Array(nodes.length);
  for (let i = 0; i < nodes.length; i++) {
    kinds[i] = nodes[i].kind === 'paper' ? 1 : 0;
    degrees[i] = nodes[i].degree;
  }
  return { kinds, degrees };
}

export function unpackMotion(nodes: readonly NetworkNode[], motion: Float64Array): void {
  const n = Math.min(nodes.length, motion.length / 4);
  for (let i = 0; i < n; i++) {
    const node = nodes[i];
    node.x = motion[4 * i];
    node.y = motion[4 * i + 1];
    node.vx = motion[4 * i + 2];
    node.vy = motion[4 * i + 3];
  }
}

/** The worker's own nodes: only what the forces read (radius by kind and degree, the motion). */
export function unpackNodes(request: LayoutRequest): { nodes: NetworkNode[]; links: NetworkLink[] } {
  const nodes: NetworkNode[] = Array.from(request.kinds, (kind, i) => ({
    id: String(i),
    label: '',
    kind: kind ? 'paper' : 'cited',
    degree: request.degrees[i],
    venueType: 'unknown',
  }));
  unpackMotion(nodes, request.motion);
  return { nodes, links: pairedLinks(nodes, request.links) };
}
