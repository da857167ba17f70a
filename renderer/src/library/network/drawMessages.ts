// What the page and the drawing worker send each other. The page keeps the graph and the pointer;
// the worker only draws, from the nodes' fields, link index pairs and positions packed in flat arrays.
import type { NetworkColours } from './colours';
import type { CommonCitation } from '../citations/format';
import { copyPositions, type NetworkLink, type NetworkNode, type NetworkVenueType, type ViewTransform } from './graph';
import { pairedLinks } from './layoutMessages';
export { linkPairs } from './layoutMessages';

const VENUE_TYPES: readonly NetworkVenueType[] = ['journal', 'conference', 'preprint', 'unknown'];

/**
 * What the drawing reads of the nodes, a field at a time: strings in plain arrays, numbers in
 * typed arrays handed over whole. Thousands of node records would be copied field by field while
 * the page waits.
 */
export interface DrawnGraph {
  ids: string[];
  labels: string[];
  /** The cited work's key, for its saved colour; null for a paper. */
  keys: (string | null)[];
  /** 1 for a paper, 0 for a cited work. */
  kinds: Uint8Array;
  degrees: Float64Array;
  /** Index into the venue types. */
  venues: Uint8Array;
  /** 1 for a cited work already in the library. */
  inLibrary: Uint8Array;
  /** x, y of each node. */
  positions: Float64Array;
  /** Source and target index of each link. */
  links: Uint32Array;
}

export type DrawRequest =
  | { type: 'start'; canvas: OffscreenCanvas; width: number; height: number; resolution: number; colours: NetworkColours }
  /** `seq` numbers every graph and state sent, so the page knows which the worker has drawn. */
  | { type: 'graph'; seq: number; graph: DrawnGraph; colours: NetworkColours }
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

/** The graph as the drawing worker gets it, and the buffers to hand over with it. */
export function packGraph(nodes: readonly NetworkNode[], pairs: Uint32Array): { graph: DrawnGraph; transfer: Transferable[] } {
  const n = nodes.length;
  const graph: DrawnGraph = {
    ids: new Array(n),
    labels: new Array(n),
    keys: new Array(n),
    kinds: new Uint8Array(n),
    degrees: new Float64Array(n),
    venues: new Uint8Array(n),
    inLibrary: new Uint8Array(n),
    positions: new Float64Array(2 * n),
    links: pairs.slice(),
  };
  for (let i = 0; i < n; i++) {
    const node = nodes[i];
    graph.ids[i] = node.id;
    graph.labels[i] = node.label;
    graph.keys[i] = node.citation?.key ?? null;
    graph.kinds[i] = node.kind === 'paper' ? 1 : 0;
    graph.degrees[i] = node.degree;
    graph.venues[i] = VENUE_TYPES.indexOf(node.venueType);
    graph.inLibrary[i] = node.inLibrary ? 1 : 0;
    graph.positions[2 * i] = node.x ?? 0;
    graph.positions[2 * i + 1] = node.y ?? 0;
  }
  const { kinds, degrees, venues, inLibrary, positions, links } = graph;
  return { graph, transfer: [kinds.buffer, degrees.buffer, venues.buffer, inLibrary.buffer, positions.buffer, links.buffer] };
}

/** The worker's own graph, rebuilt from what was sent. */
export function unpackGraph(sent: DrawnGraph): { nodes: NetworkNode[]; links: NetworkLink[] } {
  const nodes: NetworkNode[] = sent.ids.map((id, i) => {
    const paper = sent.kinds[i] === 1;
    const key = sent.keys[i];
    const node: NetworkNode = { id, label: sent.labels[i], kind: paper ? 'paper' : 'cited', degree: sent.degrees[i], venueType: VENUE_TYPES[sent.venues[i]] ?? 'unknown', x: sent.positions[2 * i], y: sent.positions[2 * i + 1] };
    if (!paper) node.inLibrary = sent.inLibrary[i] === 1;
    // Only the key is read of the citation here: its saved colour.
    if (key !== null) node.citation = { key } as CommonCitation;
    return node;
  });
  return { nodes, links: pairedLinks(nodes, sent.links) };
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
