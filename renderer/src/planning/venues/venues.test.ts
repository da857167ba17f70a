import { afterEach, describe, expect, it, vi } from 'vitest';
import { installStorage } from '../../test/fakeHost';
import { createTrackedVenueStore, readTrackedVenues, TRACKED_VENUES_KEY } from './trackedVenues';
import { pickVenueMatch } from './useVenues';
import { fieldLabels, mapVenue, matchTracked, safeHomepage, shortFieldName, venueFacets, venueType, type Venue, type VenueType } from './venueModel';

afterEach(() => vi.unstubAllGlobals());

const raw = (id: string, over: Record<string, unknown> = {}) => ({ venue_id: id, name: id.toUpperCase(), kind: 'journal', fields: ['Computer Science'], issns: [], ...over });
const venue = (id: string, over: Record<string, unknown> = {}) => mapVenue(raw(id, over), () => undefined);

describe('mapping catalogue records', () => {
  it.each([
    ['conference', 'Conference'],
    ['Proceedings', 'Conference'],
    ['special_issue', 'Special issue'],
    ['Special Issue of Nature', 'Special issue'],
    ['journal', 'Journal'],
    [undefined, 'Journal'],
    ['preprint server', 'Journal'],
  ])('kind %s is a %s', (kind, type) => expect(venueType(kind)).toBe(type));

  it('maps metrics, deadlines and the rest', () => {
    const v = mapVenue(
      raw('jmlr', { fields: ['Computer Science', 'Mathematics'], issns: ['1532-4435'], sjr: 1.5, sjr_quartile: 'Q1', sjr_year: 2024, h_index: 250, metrics_source: 'catalogue', deadline: '2026-02-01', scope: 'ML', homepage: 'https://jmlr.org' }),
      (d) => (d === '2026-02-01' ? 12 : undefined),
    );
    expect(v).toEqual({
      id: 'jmlr', name: 'JMLR', type: 'Journal', field: 'Computer Science · Mathematics', issns: ['1532-4435'], fields: ['Computer Science', 'Mathematics'],
      quartile: 'Q1', sjr: 1.5, sjrYear: 2024, hIndex: 250, metricsSource: 'catalogue', metric: 'SJR 1.500', accept: '', access: '', apc: '', indexing: [],
      deadline: '2026-02-01', dday: 12, scope: 'ML', homepage: 'https://jmlr.org', tracked: false,
    });
    expect(venue('x', { sjr_quartile: 'Q5', sjr: Number.NaN, deadline: '2026-02-30', fields: null })).toMatchObject({ quartile: null, metric: '', deadline: '', field: '', fields: [] });
    expect('sjr' in venue('x', { sjr: 'high' })).toBe(false);
  });

  it.each([
    ['https://jmlr.org/', 'https://jmlr.org/'],
    ['http://x.org', 'http://x.org/'],
    ['javascript:alert(1)', undefined],
    ['file:///etc/passwd', undefined],
    ['not a url', undefined],
  ])('homepage %s opens as %s', (url, safe) => expect(safeHomepage(url)).toBe(safe));
});

describe('tracked venues', () => {
  it('normalises stored records field by field; a damaged record cannot break the list', () => {
    const stored = [
      null,
      7,
      { name: 'no id' },
      { id: 'a', name: 'A', type: 'Conference', fields: ['X', 3], issns: 'nope', quartile: 'Q9', sjr: '2', deadline: 'soon', homepage: 'javascript:x' },
      { id: 'b', name: 'B1' },
      { id: 'a', name: 'A2', type: 'Planet', field: 7, sjr: 0.25 },
    ];
    const list = readTrackedVenues(stored);
    expect(list.map((v) => v.id)).toEqual(['a', 'b']);
    expect(list[0]).toMatchObject({ name: 'A2', type: 'Journal', field: '', fields: [], issns: [], quartile: null, sjr: 0.25, metric: 'SJR 0.250', deadline: '' });
    expect(readTrackedVenues({ not: 'a list' })).toEqual([]);
    // An unsafe address survives storage as text, but never as an openable homepage.
    expect(safeHomepage(readTrackedVenues([{ id: 'x', homepage: 'javascript:alert(1)' }])[0]!.homepage)).toBeUndefined();
  });

  it('toggles, persists and notifies; untracking and tracking again puts the venue last', () => {
    const data = installStorage({ [TRACKED_VENUES_KEY]: JSON.stringify([venue('a'), venue('b')]) });
    const store = createTrackedVenueStore();
    const seen = vi.fn();
    store.subscribe(seen);
    const a = store.items()[0]!;
    store.toggle(a);
    expect(store.has('a')).toBe(false);
    store.toggle(a);
    expect(store.items().map((v) => v.id)).toEqual(['b', 'a']);
    expect(JSON.parse(data.get(TRACKED_VENUES_KEY)!).map((v: Venue) => v.id)).toEqual(['b', 'a']);
    expect(seen).toHaveBeenCalledTimes(2);
    installStorage({}, true);
    const broken = createTrackedVenueStore();
    broken.toggle(a);
    expect(broken.items().map((v) => v.id)).toEqual(['a']);
  });

  it('matches tracked venues by name, field, type or ISSN', () => {
    const list = [venue('nature', { name: 'Nature', issns: ['0028-0836'] }), venue('icml', { name: 'ICML', kind: 'conference', fields: ['Machine Learning'] })];
    expect(matchTracked(list, ' 0028 ').map((v) => v.id)).toEqual(['nature']);
    expect(matchTracked(list, 'conference').map((v) => v.id)).toEqual(['icml']);
    expect(matchTracked(list, 'machine').map((v) => v.id)).toEqual(['icml']);
    expect(matchTracked(list, '').length).toBe(2);
  });
});

describe('facets', () => {
  const source = [
    venue('j1', { fields: ['Medicine', 'Computer Science'] }),
    venue('c1', { kind: 'conference', fields: ['Computer Science'] }),
    venue('c2', { kind: 'proceedings', fields: ['computer science', 'Zoology'] }),
    venue('s1', { kind: 'special_issue', fields: [] }),
  ];
  source[3]!.field = 'Zoology · Art';

  it('type counts ignore the type filter; field counts ignore the field filter', () => {
    const all = venueFacets(source, new Set(), []);
    expect(all.typeCounts).toEqual({ Journal: 1, Conference: 2, 'Special issue': 1 });
    expect(all.fieldFacets).toEqual([
      { field: 'Computer Science', count: 3 },
      { field: 'Medicine', count: 1 },
      { field: 'Zoology', count: 2 },
      { field: 'Art', count: 1 },
    ]);
    const conferences = venueFacets(source, new Set<VenueType>(['Conference']), []);
    expect(conferences.typeCounts).toEqual(all.typeCounts);
    expect(conferences.fieldFacets).toEqual([{ field: 'Computer Science', count: 2 }, { field: 'Zoology', count: 1 }]);
    expect(conferences.shown.map((v) => v.id)).toEqual(['c1', 'c2']);
    const zoology = venueFacets(source, new Set(), ['ZOOLOGY']);
    expect(zoology.shown.map((v) => v.id)).toEqual(['c2', 's1']);
    expect(zoology.typeCounts).toEqual({ Journal: 0, Conference: 1, 'Special issue': 1 });
  });

  it('labels come from the fields list, else the field text', () => {
    expect(fieldLabels(source[3]!)).toEqual(['Zoology', 'Art']);
    expect(shortFieldName('Physics and Astronomy')).toBe('Physics & Astronomy');
    expect(shortFieldName('Medicine')).toBe('Medicine');
  });

  it('the popover matches a venue by id, then exact name, then the first result', () => {
    const results = [venue('a', { name: 'Alpha' }), venue('b', { name: 'Beta' })];
    expect(pickVenueMatch(results, { id: 'b', name: 'Alpha' })?.id).toBe('b');
    expect(pickVenueMatch(results, { id: 'zzz', name: 'Beta' })?.id).toBe('b');
    expect(pickVenueMatch(results, { name: 'Gamma' })?.id).toBe('a');
    expect(pickVenueMatch([], { name: 'Gamma' })).toBeNull();
  });
});
