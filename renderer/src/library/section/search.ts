import type { Paper } from '../model';

/** Per paper, its title, authors, venue and abstract lower-cased once, for the query filter. */
export function searchIndex(papers: readonly Paper[]): WeakMap<Paper, string> {
  const index = new WeakMap<Paper, string>();
  // A separator no query holds keeps a match from spanning two fields.
  for (const p of papers) index.set(p, `${p.title}\u0000${p.authors}\u0000${p.venue}\u0000${p.abstract}`.toLowerCase());
  return index;
}

/** Rows with their search texts side by side, so a keystroke scans plain arrays. */
export interface SearchableRows {
  rows: Paper[];
  texts: string[];
}

export function searchableRows(rows: Paper[], index: WeakMap<Paper, string>): SearchableRows {
  return { rows, texts: rows.map((p) => index.get(p) ?? '') };
}

function scan(from: SearchableRows, q: string): SearchableRows {
  const rows: Paper[] = [];
  const texts: string[] = [];
  for (let i = 0; i < from.texts.length; i++) {
    const text = from.texts[i]!;
    if (text.includes(q)) {
      rows.push(from.rows[i]!);
      texts.push(text);
    }
  }
  return { rows, texts };
}

/**
 * A filter matching as `paperMatchesQuery` does, in the rows' order. It keeps its last answer:
 * a query that extends the last one (the usual next keystroke) can only match among the rows
 * that matched before, so only those are scanned.
 */
export function createRowFilter(): (source: SearchableRows, query: string) => Paper[] {
  let last: { source: SearchableRows; q: string; found: SearchableRows } | null = null;
  return (source, query) => {
    const q = query.trim().toLowerCase();
    if (q === '') {
      last = null;
      return source.rows;
    }
    if (last !== null && last.source === source && last.q === q) return last.found.rows;
    const from = last !== null && last.source === source && q.includes(last.q) ? last.found : source;
    last = { source, q, found: scan(from, q) };
    return last.found.rows;
  };
}
