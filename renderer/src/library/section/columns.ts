import type { LibraryColumns, SortField } from '../model';

export type OptionalColumn = keyof LibraryColumns;

/** Grid tracks in order: each one's least width, and its share of the room left where it grows. */
const TRACKS: [OptionalColumn | 'title', number, number?][] = [
  ['pdf', 40],
  ['title', 120, 3],
  // Wide enough for the header's label and sort arrow.
  ['authors', 72, 1.5],
  ['year', 52],
  ['venue', 72, 2],
  ['type', 96],
  ['citations', 72],
  ['dateAdded', 104],
];
const MENU_TRACK = 17;
const GAP = 8;

const shownTracks = (columns: LibraryColumns) => TRACKS.filter(([id]) => id === 'title' || columns[id]);

export function gridTemplate(columns: LibraryColumns): string {
  return [...shownTracks(columns).map(([, least, share]) => (share ? `minmax(${least}px,${share}fr)` : `${least}px`)), `${MENU_TRACK}px`].join(' ');
}

/** The tracks' least widths with their gaps: below it the table scrolls sideways. */
export function gridMinWidth(columns: LibraryColumns): number {
  const tracks = shownTracks(columns);
  return tracks.reduce((sum, [, least]) => sum + least, MENU_TRACK) + tracks.length * GAP;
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
