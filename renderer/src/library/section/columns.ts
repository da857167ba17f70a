import type { LibraryColumns, SortField } from '../model';

export type OptionalColumn = keyof LibraryColumns;

/** Grid tracks in order; the title and the final menu column are always there. */
const TRACKS: [OptionalColumn | 'title', string][] = [
  ['pdf', '40px'],
  ['title', 'minmax(120px,3fr)'],
  ['authors', 'minmax(0,1.5fr)'],
  ['year', '52px'],
  ['venue', 'minmax(0,2fr)'],
  ['type', '96px'],
  ['citations', '72px'],
  ['dateAdded', '104px'],
];

export function gridTemplate(columns: LibraryColumns): string {
  return [...TRACKS.filter(([id]) => id === 'title' || columns[id]).map(([, track]) => track), '17px'].join(' ');
}

export const COLUMN_LABELS: Record<OptionalColumn, string> = {
  pdf: 'PDF',
  authors: 'Authors',
  year: 'Year',
  venue: 'Venue',
  type: 'Type',
  citations: 'Cited by',
  dateAdded: 'Added',
};

export const SORT_COLUMNS: { field: SortField; label: string; column: OptionalColumn | null }[] = [
  { field: 'title', label: 'Title', column: null },
  { field: 'authors', label: 'Authors', column: 'authors' },
  { field: 'year', label: 'Year', column: 'year' },
  { field: 'venue', label: 'Venue', column: 'venue' },
  { field: 'type', label: 'Type', column: 'type' },
  { field: 'citations', label: 'Cited by', column: 'citations' },
  { field: 'dateAdded', label: 'Added', column: 'dateAdded' },
];
