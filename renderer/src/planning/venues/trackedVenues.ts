// The user's tracked venues: one set for the whole page, so the Venues section and the Plan's
// venue popover never hold copies that could overwrite each other. Read from storage once when
// the front end starts; every change writes the whole set at once.
import { useSyncExternalStore } from 'react';
import { createEmitter, readStoredJson, writeStored } from '../../bridge';
import { normaliseStoredVenue, type Venue } from './venueModel';

export const TRACKED_VENUES_KEY = 'kivo.venues.tracked.v1';

/** Stored records in order; a later record with the same id replaces the earlier one in place. */
export function readTrackedVenues(stored: unknown): Venue[] {
  if (!Array.isArray(stored)) return [];
  const byId = new Map<string, Venue>();
  for (const item of stored) {
    const venue = normaliseStoredVenue(item);
    if (venue) byId.set(venue.id, venue);
  }
  return [...byId.values()];
}

export interface TrackedVenueStore {
  items(): Venue[];
  has(id: string): boolean;
  toggle(venue: Venue): void;
  subscribe(listener: () => void): () => void;
}

export function createTrackedVenueStore(key = TRACKED_VENUES_KEY): TrackedVenueStore {
  let items = readTrackedVenues(readStoredJson(key));
  let ids = new Set(items.map((v) => v.id));
  const changed = createEmitter<void>();
  const commit = (next: Venue[]) => {
    items = next;
    ids = new Set(next.map((v) => v.id));
    writeStored(key, JSON.stringify(next));
    changed.emit();
  };
  return {
    items: () => items,
    has: (id) => ids.has(id),
    toggle(venue) {
      commit(ids.has(venue.id) ? items.filter((v) => v.id !== venue.id) : [...items, venue]);
    },
    subscribe: changed.subscribe,
  };
}

let shared: TrackedVenueStore | null = null;
/** The page's one tracked set, created on first use. */
export const trackedVenueStore = () => (shared ??= createTrackedVenueStore());

export function useTrackedVenues(store: TrackedVenueStore = trackedVenueStore()) {
  const items = useSyncExternalStore(store.subscribe, store.items);
  return { items, count: items.length, has: store.has, toggle: store.toggle };
}
