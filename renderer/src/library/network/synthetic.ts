import type { CommonCitation } from '../citations/format';

const VENUES = ['Nature', 'Proceedings of ICML', 'arXiv', 'Journal of Informetrics', '', 'Workshop on Graphs'];

/**
 * A made-up common-citations reply: `works` works, each cited by two to four of `papers` papers
 * spread over the list (every paper cites something when works ≥ papers / 2). For tests and benches.
 */
export function syntheticCitations(papers: number, works: number): CommonCitation[] {
  return Array.from({ length: works }, (_, w) => {
    const ids = [...new Set(Array.from({ length: 2 + (w % 3) }, (_, j) => `p${(w * 7 + j * 13 + (w >> 3)) % papers}`))];
    return {
      key: `w${w}`,
      title: `Synthetic work number ${w}`,
      venue: VENUES[w % VENUES.length],
      year: 1990 + (w % 35),
      citing_paper_ids: ids,
      citing_paper_titles: ids.map((id) => `Synthetic paper ${id.slice(1)}`),
    };
  });
}
