import { describe, expect, it } from 'vitest';
import { citationAuthorsShort, citationLink, citationMeta, citationTitle, cleanDoi, toCitedWork, type CommonCitation } from './format';
import { createCommonCitationsLoader, INITIAL_COMMON_STATE, type CommonCitationsState } from './commonCitations';

const record = (over: Partial<CommonCitation> = {}): CommonCitation => ({ key: 'k', title: 'A work', ...over });

describe('citation formatters', () => {
  it.each([
    ['  Deep nets  ', 'Deep nets'],
    ['   ', ''],
    [null, ''],
    [undefined, ''],
  ])('citationTitle(%j) = %j', (title, out) => expect(citationTitle({ title })).toBe(out));

  it.each([
    [['Ada', ' Bob ', '', 'Cy'], 'Ada, Bob, Cy'],
    [['Ada', 'Bob', 'Cy', 'Di'], 'Ada, Bob, Cy et al.'],
    [['  ', ''], null],
    [null, null],
  ])('citationAuthorsShort(%j) = %j', (authors, out) => expect(citationAuthorsShort({ authors })).toBe(out));

  it.each([
    [{ venue: ' Nature ', authors: ['Ada'], year: 2020 }, ['Nature', 'Ada', '2020']],
    [{ venue: '', authors: [], year: 0 }, []],
    [{ venue: null, authors: ['A', 'B', 'C', 'D'], year: null }, ['A, B, C et al.']],
  ])('citationMeta(%j)', (over, out) => expect(citationMeta(record(over))).toEqual(out));

  it.each([
    ['https://dx.doi.org/10.1000/ABC', '10.1000/ABC'],
    ['HTTP://DOI.ORG/10.1/x', '10.1/x'],
    ['doi:  10.1/ABC', '10.1/ABC'],
    ['DOI:10.5/z', '10.5/z'],
    ['  10.2/y  ', '10.2/y'],
    ['https://doi.org/', null],
    ['doi:', null],
    ['', null],
    [null, null],
  ])('cleanDoi(%j) = %j', (doi, out) => expect(cleanDoi(doi)).toBe(out));

  it.each([
    [{ doi: 'https://dx.doi.org/10.1000/xyz' }, { href: 'https://doi.org/10.1000/xyz', label: 'DOI', title: 'Open DOI 10.1000/xyz' }],
    // Characters a DOI may hold must not change the address's meaning.
    [{ doi: '10.1000/a b#c?d' }, { href: 'https://doi.org/10.1000/a%20b%23c%3Fd', label: 'DOI', title: 'Open DOI 10.1000/a b#c?d' }],
    [{ openalex_id: 'https://openalex.org/W123' }, { href: 'https://openalex.org/W123', label: 'OpenAlex', title: 'Open OpenAlex record' }],
    [{ openalex_id: ' W42 ' }, { href: 'https://openalex.org/W42', label: 'OpenAlex', title: 'Open OpenAlex record' }],
    [{ doi: '  ', openalex_id: 'W7' }, { href: 'https://openalex.org/W7', label: 'OpenAlex', title: 'Open OpenAlex record' }],
    [{ openalex_id: 'javascript:alert(1)' }, null],
    [{ openalex_id: 'file:///etc/passwd' }, null],
    [{ openalex_id: '   ' }, null],
    [{}, null],
  ])('citationLink(%j)', (over, out) => expect(citationLink(over)).toEqual(out));

  it('toCitedWork fills the missing fields with null and no authors', () => {
    expect(toCitedWork({ key: 'k', title: 'T', year: 2001, citing_paper_ids: ['p'] })).toEqual({
      citing_paper_id: '', position: 0, openalex_id: null, doi: null, title: 'T', year: 2001, venue: null, cited_by_count: null, authors: [],
    });
    expect(toCitedWork(record({ authors: ['A'], doi: '10.1/x', openalex_id: 'W1', venue: 'V', cited_by_count: 9 }))).toMatchObject({
      authors: ['A'], doi: '10.1/x', openalex_id: 'W1', venue: 'V', cited_by_count: 9,
    });
  });
});

describe('common citations loader', () => {
  function harness() {
    let state: CommonCitationsState = INITIAL_COMMON_STATE;
    const loader = createCommonCitationsLoader((update) => {
      state = update(state);
    });
    const calls: { body: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const source = {
      common: (body: unknown) => new Promise((resolve, reject) => calls.push({ body, resolve, reject })),
    };
    return { loader, source, calls, state: () => state };
  }

  it('asks for the given papers, keeps titled records in order and ends loading', async () => {
    const h = harness();
    const done = h.loader.run(h.source, ['p1', 'p2']);
    expect(h.state()).toMatchObject({ loading: true, ran: true, error: null });
    expect(h.calls[0].body).toEqual({ min_count: 2, paper_ids: ['p1', 'p2'] });
    h.calls[0].resolve([record({ key: 'a', title: ' ' }), record({ key: 'b' }), record({ key: 'c', title: null }), record({ key: 'd' })]);
    await done;
    expect(h.state().citations.map((c) => c.key)).toEqual(['b', 'd']);
    expect(h.state().loading).toBe(false);
  });

  it('asks for the whole library with null, and reports a failure with an empty list', async () => {
    const h = harness();
    const first = h.loader.run(h.source, null);
    expect(h.calls[0].body).toEqual({ min_count: 2, paper_ids: null });
    h.calls[0].resolve([record()]);
    await first;
    const second = h.loader.run(h.source, null);
    h.calls[1].reject(new Error('engine down'));
    await second;
    expect(h.state()).toEqual({ citations: [], loading: false, error: 'engine down', ran: true });
  });

  it('never asks for an empty scope: the engine would answer for the whole library', async () => {
    const h = harness();
    await h.loader.run(h.source, []);
    expect(h.calls).toHaveLength(0);
    expect(h.state()).toEqual({ citations: [], loading: false, error: null, ran: true });
  });

  it('drops a reply that a newer request superseded, whichever order they arrive in', async () => {
    const h = harness();
    const older = h.loader.run(h.source, ['p1', 'p2']);
    const newer = h.loader.run(h.source, ['p3', 'p4']);
    h.calls[1].resolve([record({ key: 'new' })]);
    await newer;
    h.calls[0].resolve([record({ key: 'old' })]);
    await older;
    expect(h.state().citations.map((c) => c.key)).toEqual(['new']);
    // A superseded failure is dropped too, and a request for an empty scope supersedes as well.
    const late = h.loader.run(h.source, ['p1']);
    await h.loader.run(h.source, []);
    h.calls[2].reject(new Error('late'));
    await late;
    expect(h.state()).toEqual({ citations: [], loading: false, error: null, ran: true });
  });

  it('does nothing without an engine client', async () => {
    const h = harness();
    await h.loader.run(null, ['p1']);
    expect(h.state()).toBe(INITIAL_COMMON_STATE);
  });
});
