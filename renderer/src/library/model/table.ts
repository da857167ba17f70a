import { readStored, readStoredJson, writeStored } from '../../bridge/storage';
import type { Paper, PaperType } from './paper';

export interface LibraryColumns {
  pdf: boolean;
  authors: boolean;
  year: boolean;
  venue: boolean;
  type: boolean;
  citations: boolean;
  dateAdded: boolean;
}

export const DEFAULT_COLUMNS: LibraryColumns = { pdf: true, authors: true, year: true, venue: true, type: true, citations: false, dateAdded: false };
const COLUMNS_KEY = 'kivo.library.columns.v1';

export function loadColumns(): LibraryColumns {
  const stored = readStoredJson(COLUMNS_KEY);
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...DEFAULT_COLUMNS };
  return { ...DEFAULT_COLUMNS, ...(stored as Partial<LibraryColumns>) };
}

export function saveColumns(columns: LibraryColumns): void {
  writeStored(COLUMNS_KEY, JSON.stringify(columns));
}

export const SORT_FIELDS = ['title', 'authors', 'year', 'venue', 'type', 'citations', 'dateAdded'] as const;
export type SortField = (typeof SORT_FIELDS)[number];
export type LibrarySortKey = 'relevance' | `${SortField}-${'asc' | 'desc'}`;

const SORT_KEY = 'kivo.library.sort.v1';
const SORT_PATTERN = /^(title|authors|year|venue|type|citations|dateAdded)-(asc|desc)$/;

export function parseSortKey(value: string | null): LibrarySortKey {
  return value === 'relevance' || (value !== null && SORT_PATTERN.test(value)) ? (value as LibrarySortKey) : 'relevance';
}

export const loadSortKey = (): LibrarySortKey => parseSortKey(readStored(SORT_KEY));
export const saveSortKey = (key: LibrarySortKey): void => writeStored(SORT_KEY, key);

/** Ascending, then descending, then back to the engine's order. */
export function nextSortKey(current: LibrarySortKey, column: SortField): LibrarySortKey {
  if (current === `${column}-asc`) return `${column}-desc`;
  if (current === `${column}-desc`) return 'relevance';
  return `${column}-asc`;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

function fieldValue(paper: Paper, field: SortField): string | number | undefined {
  return paper[field];
}

/** A stable sort in which missing values (0 or empty) stay last in both directions. */
export function sortPapers(papers: Paper[], key: LibrarySortKey): Paper[] {
  if (key === 'relevance') return papers;
  const [field, direction] = key.split('-') as [SortField, 'asc' | 'desc'];
  const sign = direction === 'asc' ? 1 : -1;
  const numeric = field === 'year' || field === 'citations';
  return papers
    .map((paper, index) => ({ paper, index }))
    .sort((a, b) => {
      let result: number;
      if (numeric) {
        const x = Number(fieldValue(a.paper, field) ?? 0) || 0;
        const y = Number(fieldValue(b.paper, field) ?? 0) || 0;
        result = x === 0 || y === 0 ? (x === 0 ? 1 : 0) - (y === 0 ? 1 : 0) : (x - y) * sign;
      } else {
        const x = String(fieldValue(a.paper, field) ?? '');
        const y = String(fieldValue(b.paper, field) ?? '');
        result = x === '' || y === '' ? (x === '' ? 1 : 0) - (y === '' ? 1 : 0) : collator.compare(x, y) * sign;
      }
      return result || a.index - b.index;
    })
    .map((entry) => entry.paper);
}

export type TriState = 'any' | 'yes' | 'no';

export interface LibraryFilters {
  year: 'any' | '1y' | '5y' | '10y' | 'custom';
  customYears: { from: string; to: string };
  types: PaperType[];
  tags: string[];
  pdf: TriState;
  read: TriState;
  doi: TriState;
  openAccess: boolean;
  citedInDrafts: boolean;
}

export const DEFAULT_FILTERS: LibraryFilters = {
  year: 'any',
  customYears: { from: '', to: '' },
  types: [],
  tags: [],
  pdf: 'any',
  read: 'any',
  doi: 'any',
  openAccess: false,
  citedInDrafts: false,
};

const tri = (state: TriState, value: boolean) => state === 'any' || (state === 'yes') === value;

// A bound that is empty, 0 or not a number is no bound.
const bound = (text: string): number | null => {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) || n === 0 ? null : n;
};

function yearPasses(year: number, filters: LibraryFilters, currentYear: number): boolean {
  if (filters.year === 'any') return true;
  if (year === 0) return false;
  if (filters.year === 'custom') {
    const from = bound(filters.customYears.from);
    const to = bound(filters.customYears.to);
    return !(from !== null && year < from) && !(to !== null && year > to);
  }
  const span = { '1y': 1, '5y': 5, '10y': 10 }[filters.year];
  return year >= currentYear - span;
}

export function applyLibraryFilters(papers: Paper[], filters: LibraryFilters, currentYear: number): Paper[] {
  return papers.filter(
    (paper) =>
      yearPasses(paper.year, filters, currentYear) &&
      (filters.types.length === 0 || filters.types.includes(paper.type)) &&
      (filters.tags.length === 0 || filters.tags.some((tag) => paper.tags.includes(tag))) &&
      tri(filters.pdf, paper.pdf) &&
      tri(filters.read, paper.read) &&
      tri(filters.doi, paper.doi !== '') &&
      (!filters.openAccess || Boolean(paper.openAccessUrl)) &&
      (!filters.citedInDrafts || paper.citedIn > 0),
  );
}

export function activeFilterCount(filters: LibraryFilters): number {
  return [
    filters.year !== 'any',
    filters.types.length > 0,
    filters.tags.length > 0,
    filters.pdf !== 'any',
    filters.read !== 'any',
    filters.doi !== 'any',
    filters.openAccess,
    filters.citedInDrafts,
  ].filter(Boolean).length;
}

export function availableTags(papers: Paper[]): string[] {
  const tags = new Set<string>();
  for (const paper of papers) for (const tag of paper.tags) if (tag !== '') tags.add(tag);
  return [...tags].sort(collator.compare);
}

export function paperMatchesQuery(paper: Paper, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return [paper.title, paper.authors, paper.venue, paper.abstract].some((text) => text.toLowerCase().includes(q));
}
