import type { Paper } from '../model';

/** Per paper, its title, authors, venue and abstract lower-cased once, for the query filter. */
export function searchIndex(papers: readonly Paper[]): WeakMap<Paper, string> {
  const index = new WeakMap<Paper, string>();
  // A separator no query holds keeps a match from spanning two fields.
  for (const p of papers) index.set(p, `${p.title}\u0000${p.authors}\u0000${p.venue}\u0000${p.abstract}`.toLowerCase());
  return index;
}

/** The papers matching the query as `paperMatchesQuery` does, read from the prepared text. */
export function matchesIndexed(papers: Paper[], index: WeakMap<Paper, string>, query: string): Paper[] {
  const q = query.trim().toLowerCase();
  if (q === '') return papers;
  return papers.filter((p) => (index.get(p) ?? '').includes(q));
}
