import { afterEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from '../../test/fakeHost';
import { addCollection, countMembers, readCollections, readMemberships, renameCollectionName } from './collections';
import { citedWorkToPaper, mapReferenceRecord, stripMarkup, toReferenceInput, venueTypeOf, type Paper } from './paper';
import { activeFilterCount, applyLibraryFilters, DEFAULT_FILTERS, loadColumns, nextSortKey, parseSortKey, sortPapers, type LibraryFilters } from './table';

afterEach(() => vi.unstubAllGlobals());

const paper = (id: string, over: Partial<Paper> = {}): Paper => ({
  id, title: id, authors: '', year: 0, venue: '', type: 'Journal', tags: [], read: false, citedIn: 0, doi: '', abstract: '', pdf: false, saved: true, ...over,
});

describe('reference records', () => {
  it.each([
    [undefined, 'Journal'],
    ['Miracle Letters', 'Conference'],
    ['bioRxiv', 'Preprint'],
    ['Proceedings of the arXiv workshop', 'Preprint'],
    ['Nature', 'Journal'],
  ])('venue %s is a %s', (venue, type) => expect(venueTypeOf(venue)).toBe(type));

  it.each([
    ['<p>A &amp;lt; B</p>', 'A &lt; B'],
    ['x <b>bold</b>\n\n  y', 'x bold y'],
    ['a &quot;q&quot; &#39;s&apos; 1 < 2', 'a "q" \'s\' 1 < 2'],
  ])('stripMarkup(%j)', (input, output) => expect(stripMarkup(input)).toBe(output));

  it('maps a full record and reads the local state', () => {
    installStorage({ 'oskel.ref.p1': '{"read":1,"tags":["ml"]}', 'oskel.ref.p2': 'not json' });
    const full = mapReferenceRecord({
      paper_id: 'p1', title: 'T', authors: ['Ada', 'Bob'], year: 2021, venue: 'ICML', doi: '10.1/x', abstract: '<i>hi</i>',
      pdf_status: 'stored', citekey: 'ada21', cited_by_count: 0, open_access_url: 'https://x', index_status: 'failed', created_at: '2024-01-01',
    });
    expect(full).toEqual({
      id: 'p1', title: 'T', authors: 'Ada, Bob', year: 2021, venue: 'ICML', type: 'Conference', tags: ['ml'], read: true, citedIn: 0,
      doi: '10.1/x', abstract: 'hi', pdf: true, saved: true, citekey: 'ada21', citations: 0, openAccessUrl: 'https://x', indexStatus: 'failed', dateAdded: '2024-01-01',
    });
    const bare = mapReferenceRecord({ paper_id: 'p2', title: 'U', year: null, venue: null, pdf_status: null, citekey: null });
    expect(bare).toEqual({ id: 'p2', title: 'U', authors: '', year: 0, venue: '', type: 'Journal', tags: [], read: false, citedIn: 0, doi: '', abstract: '', pdf: false, saved: true });
  });

  it('splits authors at every comma for the engine', () => {
    expect(toReferenceInput(paper('', { authors: 'Smith, J., Doe, A.', year: 0 }))).toEqual({
      paper_id: null, title: '', authors: ['Smith', 'J.', 'Doe', 'A.'], year: null, doi: null, abstract: null, venue: null,
    });
  });

  it.each([
    [{ openalex_id: 'https://openalex.org/W1', doi: '10.1/a' }, 'cited-https-openalex.org-W1'],
    [{ doi: '10.1/a b' }, 'cited-10.1-a-b'],
    [{ title: 'Deep  Nets!' }, 'cited-Deep-Nets-'],
    [{ position: 3 }, 'cited-pos-3'],
  ])('a cited work gets a stable id', (work, id) => {
    expect(citedWorkToPaper({ citing_paper_id: 'x', ...work }).id).toBe(id);
  });
});

describe('sorting', () => {
  const list = [paper('a', { year: 2020, title: 'beta' }), paper('b', { year: 0, title: '' }), paper('c', { year: 2022, title: 'Alpha' }), paper('d', { year: 2020, title: 'álpha' })];
  const ids = (key: Parameters<typeof sortPapers>[1]) => sortPapers(list, key).map((p) => p.id);
  it.each([
    ['relevance', ['a', 'b', 'c', 'd']],
    ['year-asc', ['a', 'd', 'c', 'b']],
    ['year-desc', ['c', 'a', 'd', 'b']],
    ['title-asc', ['c', 'd', 'a', 'b']],
    ['title-desc', ['a', 'c', 'd', 'b']],
  ] as const)('%s keeps missing values last and ties stable', (key, expected) => expect(ids(key)).toEqual(expected));

  it.each([
    ['year-up', 'relevance'],
    ['dateAdded-desc', 'dateAdded-desc'],
    [null, 'relevance'],
    ['relevance', 'relevance'],
  ])('stored sort %s loads as %s', (stored, key) => expect(parseSortKey(stored)).toBe(key));

  it('cycles a column ascending, descending, then relevance', () => {
    expect([nextSortKey('relevance', 'year'), nextSortKey('year-asc', 'year'), nextSortKey('year-desc', 'year'), nextSortKey('title-asc', 'year')]).toEqual([
      'year-asc', 'year-desc', 'relevance', 'year-asc',
    ]);
  });

  it('overlays stored columns on the defaults, and falls back on garbage', () => {
    installStorage({ 'kivo.library.columns.v1': '{"citations":true}' });
    expect(loadColumns()).toMatchObject({ pdf: true, citations: true, dateAdded: false });
    installStorage({ 'kivo.library.columns.v1': '{' });
    expect(loadColumns().citations).toBe(false);
  });
});

describe('filters', () => {
  const list = [
    paper('old', { year: 2001, pdf: true, doi: '10/x' }),
    paper('none', { year: 0 }),
    paper('new', { year: 2024, type: 'Preprint', tags: ['b'], openAccessUrl: 'u' }),
    paper('mid', { year: 2020, tags: ['a'] }),
  ];
  const run = (over: Partial<LibraryFilters>) => applyLibraryFilters(list, { ...DEFAULT_FILTERS, ...over }, 2025).map((p) => p.id);
  it.each([
    ['nothing', {}, ['old', 'none', 'new', 'mid']],
    ['last 5 years drops the yearless', { year: '5y' }, ['new', 'mid']],
    ['custom from 2020 with no upper bound', { year: 'custom', customYears: { from: '2020', to: '' } }, ['new', 'mid']],
    ['a lower bound of 0 is no bound', { year: 'custom', customYears: { from: '0', to: '2010' } }, ['old']],
    ['types', { types: ['Preprint'] }, ['new']],
    ['any of two tags', { tags: ['a', 'b'] }, ['new', 'mid']],
    ['with pdf', { pdf: 'yes' }, ['old']],
    ['without doi', { doi: 'no' }, ['none', 'new', 'mid']],
    ['open access', { openAccess: true }, ['new']],
    ['cited in drafts keeps none', { citedInDrafts: true }, []],
  ] as [string, Partial<LibraryFilters>, string[]][])('%s', (_name, over, expected) => expect(run(over)).toEqual(expected));

  it('counts active groups', () => {
    expect(activeFilterCount(DEFAULT_FILTERS)).toBe(0);
    expect(activeFilterCount({ ...DEFAULT_FILTERS, year: 'custom', tags: ['x'], read: 'no', openAccess: true })).toBe(4);
  });
});

describe('collections', () => {
  it('adds and renames without case-insensitive duplicates', () => {
    const list = addCollection(['Reading'], 'Thesis ');
    expect(list).toEqual(['Reading', 'Thesis']);
    expect(addCollection(list, 'reading')).toBe(list);
    expect(renameCollectionName(list, 'Thesis', 'READING')).toBe(list);
    expect(renameCollectionName(list, 'Thesis', 'thesis')).toEqual(['Reading', 'thesis']);
    expect(renameCollectionName(list, 'Missing', 'X')).toBe(list);
  });

  it('reads stored values defensively and counts only current papers and collections', () => {
    installStorage({ 'oskel.collections': '["a", 3, "b"]', 'kivo.library.collections.members.v1': '{"p1":["a","gone"],"p2":"a","p3":["a"]}' });
    expect(readCollections()).toEqual(['a', 'b']);
    const members = readMemberships();
    expect(members).toEqual({ p1: ['a', 'gone'], p3: ['a'] });
    expect(countMembers([paper('p1'), paper('p2')], ['a', 'b'], members)).toEqual({ a: 1, b: 0 });
  });
});
