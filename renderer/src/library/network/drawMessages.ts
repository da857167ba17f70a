// What the page and the drawing worker send each other. The page keeps the graph and the pointer;
// the worker only draws, from node records, link index pairs and positions packed in flat arrays.
import type { NetworkColours } from './colours';
import { copyPositions, type NetworkLink, type NetworkNode, type NetworkVenueType, type ViewTransform } from './graph';
export { linkPairs } from './layoutMessages';

/** What the drawing reads of a node. */
export interface DrawnNode {
  id: string;
  label: string;
  kind: NetworkNode['kind'];
  degree: number;
  venueType: NetworkVenueType;
  inLibrary?: boolean;
  /** The cited work's key, for its saved colour. */
  key?: string;
  x: number;
  y: number;
}

export type DrawRequest =
  | { type: 'start'; canvas: OffscreenCanvas; width: number; height: number; resolution: number; colours: NetworkColours }
  /** `seq` numbers every graph and state sent, so the page knows which the worker has drawn. */
  | { type: 'graph'; seq: number; nodes: DrawnNode[]; links: Uint32Array; colours: NetworkColours }
  | {
      type: 'state';
      seq: number;
      transform: ViewTransform;
      hover: string | null;
      selected: string | null;
      /** Only when the set changed since the last state. */
      savedKeys?: string[];
      /** x, y of each node, only when some moved since the last state. */
      positions?: Float64Array;
    }
  | { type: 'resize'; width: number; height: number };

export type DrawReply =
  | { type: 'started' }
  /** No WebGL in a worker here: the page draws instead. */
  | { type: 'unavailable'; reason: string }
  | { type: 'frame'; seq: number; drawnFrames: number; complete: boolean }
  | { type: 'failed'; message: string };

export function drawnNodes(nodes: readonly NetworkNode[]): DrawnNode[] {
  return nodes.map((n) => ({ id: n.id, label: n.label, kind: n.kind, degree: n.degree, venueType: n.venueType, inLibrary: n.inLibrary, key: n.citation?.key, x: n.x ?? 0, y: n.y ?? 0 }));
}

/** The worker's own graph, rebuilt from what was sent. */
export function unpackGraph(sent: readonly DrawnNode[], pairs: Uint32Array): { nodes: NetworkNode[]; links: NetworkLink[] } {
  const nodes: NetworkNode[] = sent.map(({ key, ...n }) => (key === undefined ? n : { ...n, citation: { key } }));
  const links: NetworkLink[] = [];
  for (let i = 0; i + 1 < pairs.length; i += 2) links.push({ source: nodes[pairs[i]], target: nodes[pairs[i + 1]] });
  return { nodes, links };
}

/**
 * Copies the nodes' positions into `last` (x, y a node) and returns them packed, or null when none
 * moved since `last` was filled.
 */
export function movedPositions(nodes: readonly NetworkNode[], last: Float64Array): Float64Array | null {
  return copyPositions(nodes, last) ? last.slice() : null;
}

export function placeNodes(nodes: readonly NetworkNode[], positions: Float64Array): void {
  const n = Math.min(nodes.length, positions.length / 2);
  for (let i = 0; i < n; i++) {
    nodes[i].x = positions[2 * i];
    nodes[i].y = positions[2 * i + 1];
  }
}
