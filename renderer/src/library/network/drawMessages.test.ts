import { describe, expect, it } from 'vitest';
import { movedPositions, packGraph, placeNodes, unpackGraph } from './drawMessages';
import { buildCitationGraph, type NetworkLink } from './graph';
import { syntheticCitations } from './synthetic';

describe('what the page sends the drawing worker', () => {
  it('rebuilds the graph in the worker: the same nodes, each link between the same two nodes, cited works keep their key', () => {
    const graph = buildCitationGraph([...syntheticCitations(6, 12), { key: 'kept', title: 'Kept', venue: 'arXiv', in_local_library: true, citing_paper_ids: ['p1', 'p2'] }]);
    graph.nodes.forEach((n, i) => Object.assign(n, { x: i, y: -i }));
    const byId = new Map(graph.nodes.map((n) => [n.id, n]));
    const links: NetworkLink[] = graph.links.map((l) => ({ source: byId.get(l.source)!, target: byId.get(l.target)! }));
    // Through the structured clone a message makes, its buffers handed over.
    const { graph: packed, transfer } = packGraph(graph.nodes, graph.pairs);
    const sent = structuredClone(packed, { transfer });
    expect(packed.positions.length).toBe(0);
    // The page's own pairs stay usable.
    expect(graph.pairs.length).toBe(2 * links.length);
    const got = unpackGraph(sent);
    expect(got.nodes.map((n) => [n.id, n.label, n.kind, n.degree, n.venueType, n.inLibrary, n.citation?.key, n.x, n.y])).toEqual(
      graph.nodes.map((n) => [n.id, n.label, n.kind, n.degree, n.venueType, n.inLibrary, n.citation?.key, n.x, n.y]),
    );
    expect(got.links.map((l) => [l.source.id, l.target.id])).toEqual(links.map((l) => [l.source.id, l.target.id]));
    // Ends are the worker's node objects, so positions placed later move the links too.
    expect(got.links.every((l) => got.nodes.includes(l.source) && got.nodes.includes(l.target))).toBe(true);
  });

  it('sends positions only when some node moved, and places them in order', () => {
    const nodes = buildCitationGraph(syntheticCitations(2, 2)).nodes;
    nodes.forEach((n, i) => Object.assign(n, { x: i, y: 10 * i }));
    const last = new Float64Array(nodes.length * 2).fill(NaN);
    const first = movedPositions(nodes, last);
    expect(Array.from(first!)).toEqual(nodes.flatMap((n) => [n.x, n.y]));
    expect(movedPositions(nodes, last)).toBeNull();
    nodes[1].y = 99;
    const moved = movedPositions(nodes, last)!;
    expect(moved[3]).toBe(99);
    // What was sent is a copy: the next comparison is against it, not against the array given away.
    expect(moved).not.toBe(last);
    const copies = nodes.map((n) => ({ ...n, x: 0, y: 0 }));
    placeNodes(copies, moved);
    expect(copies.map((n) => [n.x, n.y])).toEqual(nodes.map((n) => [n.x, n.y]));
  });
});
