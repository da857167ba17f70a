// Venues as the front end shows them: mapped from the engine's catalogue records, normalised when
// read back from storage, filtered by type and subject field, and counted for the facets.
import { isValidDateKey } from '../model/dates';

export type VenueType = 'Journal' | 'Conference' | 'Special issue';
export const VENUE_TYPES: readonly VenueType[] = ['Journal', 'Conference', 'Special issue'];
export type Quartile = 'Q1' | 'Q2' | 'Q3' | 'Q4';
const QUARTILES: readonly string[] = ['Q1', 'Q2', 'Q3', 'Q4'];

export interface Venue {
  id: string;
  name: string;
  type: VenueType;
  field: string;
  issns: string[];
  fields: string[];
  quartile: Quartile | null;
  sjr?: number;
  sjrYear?: number;
  hIndex?: number;
  metricsSource?: string;
  metric: string;
  accept: string;
  access: string;
  apc: string;
  indexing: string[];
  deadline: string;
  dday?: number;
  scope: string;
  homepage?: string;
  tracked: boolean;
}

export function venueType(kind: unknown): VenueType {
  const k = typeof kind === 'string' ? kind.toLowerCase() : '';
  if (k.includes('conference') || k.includes('proceeding')) return 'Conference';
  if (k === 'special_issue' || k.includes('special issue')) return 'Special issue';
  return 'Journal';
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const texts = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const finite = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);
const quartileOf = (value: unknown) => (typeof value === 'string' && QUARTILES.includes(value) ? (value as Quartile) : null);

/** A homepage the application may open: only http and https addresses. */
export function safeHomepage(value: unknown): string | undefined {
  if (typeof value !== 'string' || value.trim() === '') return undefined;
  try {
    const url = new URL(value.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : undefined;
  } catch {
    return undefined;
  }
}

const metricText = (sjr: number | undefined) => (sjr === undefined ? '' : `SJR ${sjr.toFixed(3)}`);

function withOptional(venue: Venue, extras: Pick<Venue, 'sjr' | 'sjrYear' | 'hIndex' | 'metricsSource' | 'dday' | 'homepage'>): Venue {
  for (const [key, value] of Object.entries(extras)) if (value !== undefined) (venue as unknown as Record<string, unknown>)[key] = value;
  return venue;
}

/**
 * The `venue` object of one search candidate, as a `Venue`. `dday` is the count at mapping time;
 * views count the days again when they show a venue.
 */
export function mapVenue(raw: Record<string, unknown>, daysUntil: (deadline: string) => number | undefined): Venue {
  const fields = texts(raw.fields);
  const sjr = finite(raw.sjr);
  // A deadline that names no calendar day is no deadline.
  const deadline = isValidDateKey(raw.deadline) ? raw.deadline : '';
  return withOptional(
    {
      id: text(raw.venue_id),
      name: text(raw.name),
      type: venueType(raw.kind),
      field: fields.join(' · '),
      issns: texts(raw.issns),
      fields,
      quartile: quartileOf(raw.sjr_quartile),
      metric: metricText(sjr),
      accept: '',
      access: '',
      apc: '',
      indexing: [],
      deadline,
      scope: text(raw.scope),
      tracked: false,
    },
    {
      sjr,
      sjrYear: finite(raw.sjr_year),
      hIndex: finite(raw.h_index),
      metricsSource: typeof raw.metrics_source === 'string' ? raw.metrics_source : undefined,
      dday: deadline ? daysUntil(deadline) : undefined,
      homepage: typeof raw.homepage === 'string' && raw.homepage !== '' ? raw.homepage : undefined,
    },
  );
}

/**
 * A tracked record read back from storage, field by field: a record without a text id is
 * dropped; every other damaged field takes its empty value, so one bad record cannot break the
 * section.
 */
export function normaliseStoredVenue(raw: unknown): Venue | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'string') return null;
  const fields = texts(r.fields);
  const sjr = finite(r.sjr);
  return withOptional(
    {
      id: r.id,
      name: text(r.name) || r.id,
      type: (VENUE_TYPES as readonly unknown[]).includes(r.type) ? (r.type as VenueType) : 'Journal',
      field: typeof r.field === 'string' ? r.field : fields.join(' · '),
      issns: texts(r.issns),
      fields,
      quartile: quartileOf(r.quartile),
      metric: metricText(sjr),
      accept: text(r.accept),
      access: text(r.access),
      apc: text(r.apc),
      indexing: texts(r.indexing),
      deadline: isValidDateKey(r.deadline) ? r.deadline : '',
      scope: text(r.scope),
      tracked: r.tracked === true,
    },
    {
      sjr,
      sjrYear: finite(r.sjrYear),
      hIndex: finite(r.hIndex),
      metricsSource: typeof r.metricsSource === 'string' ? r.metricsSource : undefined,
      dday: finite(r.dday),
      homepage: typeof r.homepage === 'string' && r.homepage !== '' ? r.homepage : undefined,
    },
  );
}

/** The field labels a venue carries: its fields list, else its field text split at "·". */
export function fieldLabels(venue: Venue): string[] {
  if (venue.fields.length > 0) return venue.fields;
  return venue.field
    .split('·')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** Tracked venues whose name, field, type or an ISSN contains the query (all for a blank one). */
export function matchTracked(venues: readonly Venue[], query: string): Venue[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...venues];
  return venues.filter(
    (v) => v.name.toLowerCase().includes(q) || v.field.toLowerCase().includes(q) || v.type.toLowerCase().includes(q) || v.issns.some((i) => i.toLowerCase().includes(q)),
  );
}

const matchesTypes = (venue: Venue, types: ReadonlySet<VenueType>) => types.size === 0 || types.has(venue.type);

function matchesFields(venue: Venue, fields: ReadonlySet<string>) {
  if (fields.size === 0) return true;
  return fieldLabels(venue).some((label) => fields.has(label.toLowerCase()));
}

const lowerSet = (fields: readonly string[]) => new Set(fields.map((f) => f.toLowerCase()));

export interface FieldFacet {
  field: string;
  count: number;
}

export interface VenueFacets {
  shown: Venue[];
  typeCounts: Record<VenueType, number>;
  fieldFacets: FieldFacet[];
}

/** Field order of the facet list: these first, in this order, then the rest as first seen. */
export const FIELD_ORDER = [
  'Computer Science',
  'Medicine',
  'Agricultural and Biological Sciences',
  'Engineering',
  'Materials Science',
  'Physics and Astronomy',
  'Chemistry',
  'Mathematics',
  'Neuroscience',
  'Psychology',
  'Social Sciences',
  'Earth and Planetary Sciences',
];
const FIELD_RANK = new Map(FIELD_ORDER.map((f, i) => [f.toLowerCase(), i]));

export const FIELD_SHORT: Readonly<Record<string, string>> = {
  'Agricultural and Biological Sciences': 'Biology & Agriculture',
  'Arts and Humanities': 'Arts & Humanities',
  'Biochemistry, Genetics and Molecular Biology': 'Biochem & Genetics',
  'Business, Management and Accounting': 'Business & Mgmt',
  'Chemical Engineering': 'Chemical Eng.',
  'Earth and Planetary Sciences': 'Earth & Planetary',
  'Economics, Econometrics and Finance': 'Econ & Finance',
  'Environmental Science': 'Environmental Sci.',
  'Immunology and Microbiology': 'Immuno. & Microbio.',
  'Pharmacology, Toxicology and Pharmaceutics': 'Pharmacology',
  'Physics and Astronomy': 'Physics & Astronomy',
};

export const shortFieldName = (field: string) => FIELD_SHORT[field] ?? field;

/**
 * The shown list and the facet counts of a source list. Type counts ignore the type filter and
 * field counts ignore the field filter, so each facet shows what choosing it would give.
 */
export function venueFacets(source: readonly Venue[], types: ReadonlySet<VenueType>, fields: readonly string[]): VenueFacets {
  const wanted = lowerSet(fields);
  const typeCounts: Record<VenueType, number> = { Journal: 0, Conference: 0, 'Special issue': 0 };
  const counts = new Map<string, FieldFacet>();
  const order: string[] = [];
  const shown: Venue[] = [];
  for (const venue of source) {
    const inFields = matchesFields(venue, wanted);
    const inTypes = matchesTypes(venue, types);
    if (inFields) typeCounts[venue.type]++;
    if (inFields && inTypes) shown.push(venue);
    if (!inTypes) continue;
    const seen = new Set<string>();
    for (const label of fieldLabels(venue)) {
      const key = label.toLowerCase();
      if (label.trim() === '' || seen.has(key)) continue;
      seen.add(key);
      const facet = counts.get(key);
      if (facet) facet.count++;
      else {
        counts.set(key, { field: label, count: 1 });
        order.push(key);
      }
    }
  }
  const firstSeen = new Map(order.map((key, i) => [key, i]));
  const rank = (key: string) => FIELD_RANK.get(key) ?? FIELD_ORDER.length + firstSeen.get(key)!;
  const fieldFacets = [...order].sort((a, b) => rank(a) - rank(b)).map((key) => counts.get(key)!);
  return { shown, typeCounts, fieldFacets };
}
