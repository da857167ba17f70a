import { describe, expect, it } from 'vitest';
import { paperMatchesQuery, type Paper } from '../model';
import { createRowFilter, searchableRows, searchIndex } from './search';

const paper = (id: string, over: Partial<Paper> = {}): Paper => ({
  id, title: id, authors: '', year: 0, venue: '', type: 'Journal', tags: [], read: false, citedIn: 0, doi: '', abstract: '', pdf: false, saved: true, ...over,
});

const papers = [
  paper('p1', { title: 'Graph Networks', authors: 'Ada Row', venue: 'Neural Letters', abstract: 'About graphs.' }),
  paper('p2', { title: 'Sparse graphs', authors: 'Bo Column', venue: 'Graph Journal' }),
  paper('p3', { title: 'Networks of words', authors: 'Cy Graphic', abstract: 'Language MODELS' }),
  paper('p4', { title: 'Unrelated', authors: 'Di Ng', venue: 'Letters' }),
];
const ids = (rows: Paper[]) => rows.map((p) => p.id);
const expected = (query: string) => ids(papers.filter((p) => paperMatchesQuery(p, query)));

describe('the library row filter', () => {
  // Typed one key at a time, then taken back: narrowing from the last answer and widening again
  // must match what a fresh scan finds at every step.
  it('answers every keystroke as a fresh match would, in the rows order', () => {
    const source = searchableRows(papers, searchIndex(papers));
    const filter = createRowFilter();
    const steps = ['g', 'gr', 'gra', 'grap', 'graph', 'graph ', 'graph n', 'graph', 'grap', 'letters', 'lett', 'models', ' ModeLS ', '', 'ng', 'n', 'rows', 'row'];
    for (const query of steps) expect([query, ids(filter(source, query))]).toEqual([query, expected(query)]);
  });

  it('keeps no match that spans two fields', () => {
    const source = searchableRows(papers, searchIndex(papers));
    expect(ids(createRowFilter()(source, 'networks ada'))).toEqual([]);
  });

  it('scans a new list in full, even when the query extends the last one', () => {
    const filter = createRowFilter();
    const index = searchIndex(papers);
    expect(ids(filter(searchableRows(papers.slice(0, 1), index), 'graph'))).toEqual(['p1']);
    const reordered = searchableRows([...papers].reverse(), index);
    expect(ids(filter(reordered, 'graph'))).toEqual(['p3', 'p2', 'p1']);
    expect(ids(filter(reordered, 'graphs'))).toEqual(['p2', 'p1']);
  });

  it('hands back the same rows for an empty query', () => {
    const source = searchableRows(papers, searchIndex(papers));
    expect(createRowFilter()(source, '   ')).toBe(papers);
  });
});
