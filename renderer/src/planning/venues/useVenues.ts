import { useMemo } from 'react';
import { useDebouncedEngineQuery, useEngineClient, useEngineStatus, type EngineClient } from '../../bridge';
import { contactEmailStore } from '../../bridge/settings';
import { offlineState, useCachedLoad } from '../../library/model';
import { daysUntilDeadline } from '../model/dates';
import { mapVenue, type Venue } from './venueModel';

interface Candidate {
  venue?: Record<string, unknown>;
}

const mapCandidates = (candidates: unknown): Venue[] => {
  const now = Date.now();
  const list = Array.isArray(candidates) ? (candidates as Candidate[]) : [];
  return list.filter((c) => c && typeof c.venue === 'object' && c.venue !== null).map((c) => mapVenue(c.venue!, (d) => daysUntilDeadline(d, now)));
};

async function searchVenues(client: EngineClient, query: string, includeExternal: boolean): Promise<Venue[]> {
  const body: Record<string, unknown> = { query, include_external: includeExternal, top_k: 20, fields: [] };
  const mailto = contactEmailStore.get().trim();
  if (mailto !== '') body.mailto = mailto;
  return mapCandidates(await client.venues.search(body));
}

/** The engine's venues for a typed query, 250 ms after the last change; stale replies are dropped. */
export function useVenueSearch(query: string, includeExternal: boolean) {
  const { data, loading, error } = useDebouncedEngineQuery(query, searchVenues, includeExternal);
  return { venues: data, loading, error };
}

const baseCache = new WeakMap<EngineClient, Venue[]>();
const NONE: Venue[] = [];
const loadBase = async (client: EngineClient) => mapCandidates(await client.venues.search({ query: '', include_external: false, top_k: 50 }));

/** The catalogue's first venues, once per engine client. */
export function useVenueBaseList() {
  const client = useEngineClient();
  const status = useEngineStatus();
  const { data, loading, error } = useCachedLoad({ key: client, cache: baseCache, empty: NONE, enabled: client !== null, load: loadBase });
  const offline = useMemo(() => offlineState(status), [status]);
  return client ? { venues: data, loading, error } : { venues: NONE, ...offline };
}

/** The best match for a manuscript's venue among search results: by id, then exact name, then the first. */
export function pickVenueMatch(results: readonly Venue[], venue: { id?: string; name: string }): Venue | null {
  return (venue.id !== undefined ? results.find((v) => v.id === venue.id) : undefined) ?? results.find((v) => v.name === venue.name) ?? results[0] ?? null;
}

export function useVenueMatch(venue: { id?: string; name: string }) {
  const { venues, loading, error } = useVenueSearch(venue.name, true);
  const { id, name } = venue;
  const match = useMemo(() => pickVenueMatch(venues, { id, name }), [venues, id, name]);
  return { match, loading, error };
}
