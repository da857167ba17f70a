// The citation network as data: nodes, links and the rules both the view and the drawing use.
import { citationTitle, type CommonCitation } from '../citations/format';

export type NetworkVenueType = 'journal' | 'conference' | 'preprint' | 'unknown';

export interface NetworkNode {
  /** A library paper's id, or "cited:" and the citation's key. */
  id: string;
  label: string;
  kind: 'paper' | 'cited';
  degree: number;
  venueType: NetworkVenueType;
  inLibrary?: boolean;
  citation?: CommonCitation;
  // Layout state, owned by the simulation.
  x?: number;
  y?: number;
  vx?: number;
  vy?: number;
  index?: number;
}

/** A link by node ids, as built; the layout resolves the ends to nodes. */
export interface GraphLink {
  source: string;
  target: string;
}

export interface NetworkLink {
  source: NetworkNode;
  target: NetworkNode;
}

export interface ViewTransform {
  x: number;
  y: number;
  k: number;
}

export const IDENTITY_TRANSFORM: ViewTransform = { x: 0, y: 0, k: 1 };
export const LABEL_CHARS = 30;

const phrase = (words: string[]) => new RegExp(`\\b(?:${words.join('|')})\\b`);
const PNAS = phrase(['national academy of sciences']);
const PREPRINT = phrase(['arxiv', 'biorxiv', 'medrxiv', 'chemrxiv', 'techrxiv', 'ssrn', 'preprint', 'preprints', 'research square', 'osf', 'hal']);
const CONFERENCE = phrase(
  ['proceedings', 'conference', 'conf', 'symposium', 'symp', 'workshop', 'congress', 'colloquium', 'neural information processing']
    .concat(['neurips', 'nips', 'icml', 'iclr', 'cvpr', 'iccv', 'eccv', 'aaai', 'ijcai', 'acl', 'emnlp', 'naacl', 'coling', 'interspeech'])
    .concat(['icassp', 'kdd', 'sigir', 'sigmod', 'sigcomm', 'sigchi', 'vldb', 'infocom', 'usenix', 'osdi', 'sosp', 'pldi', 'popl'])
    .concat(['oopsla', 'chi', 'uist', 'www']),
);
const JOURNAL = phrase(
  ['journal', 'transactions', 'trans', 'letters', 'review', 'reviews', 'nature', 'science', 'cell', 'lancet', 'bulletin', 'annals']
    .concat(['acta', 'advances', 'reports', 'plos', 'frontiers', 'communications', 'bmj', 'jama', 'ieee access', 'magazine']),
);

/** The venue's kind by whole words, checked in a fixed order (a PNAS venue is a journal, not proceedings). */
export function networkVenueType(venue: string | null | undefined): NetworkVenueType {
  const text = (venue ?? '').toLowerCase();
  if (text === '') return 'unknown';
  if (PNAS.test(text)) return 'journal';
  if (PREPRINT.test(text)) return 'preprint';
  if (CONFERENCE.test(text)) return 'conference';
  if (JOURNAL.test(text)) return 'journal';
  return 'unknown';
}

export function nodeRadius(node: Pick<NetworkNode, 'kind' | 'degree'>): number {
  return node.kind === 'paper' ? 8 : Math.min(5 + 1.6 * node.degree, 14);
}

export function truncateLabel(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length > n ? `${chars.slice(0, n - 1).join('')}…` : text;
}

type LinkEnds = { source: string | { id: string }; target: string | { id: string } };
const endId = (end: string | { id: string }) => (typeof end === 'string' ? end : end.id);

/** The hovered id and every node linked to it; empty without a hovered node. */
export function hoverNeighbourhood(hovered: string | null | undefined, links: readonly LinkEnds[]): Set<string> {
  const ids = new Set<string>();
  if (hovered === null || hovered === undefined) return ids;
  ids.add(hovered);
  for (const link of links) {
    const source = endId(link.source);
    const target = endId(link.target);
    if (source === hovered) ids.add(target);
    else if (target === hovered) ids.add(source);
  }
  return ids;
}

export const citedNodeId = (key: string) => `cited:${key}`;

/** The graph as built: the nodes, each link by node ids, and the same links as index pairs. */
export interface CitationGraph {
  nodes: NetworkNode[];
  links: GraphLink[];
  /** Source and target index of each link, in the order of `links`: what goes to the workers. */
  pairs: Uint32Array;
}

/** Builds the graph a citation at a time (`add`), papers first once `finish`ed. */
function graphBuilder() {
  const papers = new Map<string, NetworkNode>();
  const paperIndex = new Map<string, number>();
  const cited: NetworkNode[] = [];
  const links: GraphLink[] = [];
  // Paper index, then cited index among the cited works: their place is known only at the end.
  const ends: number[] = [];
  return {
    add(citation: CommonCitation) {
      const ids = Array.isArray(citation.citing_paper_ids) ? citation.citing_paper_ids : [];
      const titles = Array.isArray(citation.citing_paper_titles) ? citation.citing_paper_titles : [];
      const id = citedNodeId(citation.key);
      const citedAt = cited.length;
      cited.push({
        id,
        label: citationTitle(citation),
        kind: 'cited',
        degree: ids.length,
        venueType: networkVenueType(citation.venue),
        inLibrary: citation.in_local_library === true,
        citation,
      });
      ids.forEach((paperId, p) => {
        const paper = papers.get(paperId);
        if (paper) paper.degree += 1;
        else {
          const title = typeof titles[p] === 'string' ? titles[p].trim() : '';
          papers.set(paperId, { id: paperId, label: title || paperId, kind: 'paper', degree: 1, venueType: 'unknown' });
          paperIndex.set(paperId, paperIndex.size);
        }
        links.push({ source: paperId, target: id });
        ends.push(paperIndex.get(paperId) as number, citedAt);
      });
    },
    finish(): CitationGraph {
      const pairs = new Uint32Array(ends);
      for (let i = 1; i < pairs.length; i += 2) pairs[i] += papers.size;
      return { nodes: [...papers.values(), ...cited], links, pairs };
    },
  };
}

/** Papers first (in order of first appearance), then the cited works in the citations' order. */
export function buildCitationGraph(citations: readonly CommonCitation[]): CitationGraph {
  const builder = graphBuilder();
  for (const citation of citations) builder.add(citation);
  return builder.finish();
}

/** How long one slice of building the graph may hold the page. */
export const BUILD_SLICE_MS = 8;

/**
 * The same graph built in slices of `BUILD_SLICE_MS`, waiting on `pause` between them so that the
 * page draws and hears input meanwhile; null when `stale` turned true on the way.
 */
export async function buildCitationGraphInSlices(
  citations: readonly CommonCitation[],
  stale: () => boolean,
  pause: () => Promise<void> = () => new Promise((resolve) => setTimeout(resolve, 0)),
  now: () => number = () => performance.now(),
): Promise<CitationGraph | null> {
  const builder = graphBuilder();
  let until = now() + BUILD_SLICE_MS;
  for (let i = 0; i < citations.length; i++) {
    if (now() >= until) {
      await pause();
      if (stale()) return null;
      until = now() + BUILD_SLICE_MS;
    }
    builder.add(citations[i]);
  }
  return builder.finish();
}

/** Copies the nodes' positions into `last` (x, y a node); true when any differs from what it held. */
export function copyPositions(nodes: readonly NetworkNode[], last: Float64Array): boolean {
  let moved = false;
  for (let i = 0; i < nodes.length; i++) {
    const { x = 0, y = 0 } = nodes[i];
    if (last[2 * i] !== x || last[2 * i + 1] !== y) {
      last[2 * i] = x;
      last[2 * i + 1] = y;
      moved = true;
    }
  }
  return moved;
}
