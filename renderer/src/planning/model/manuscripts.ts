import { useCallback, useEffect, useMemo } from 'react';
import { useEngineClient, useEngineStatus, type EngineClient } from '../../bridge';
import { offlineState, useCachedLoad } from '../../library/model';
import { manuscriptStatusStore } from './statusCategories';

/** The engine's manuscript record, as stored. */
export interface ManuscriptRecord {
  manuscript_id: string;
  title: string;
  root?: string | null;
  status?: string | null;
  venue_id?: string | null;
  venue_name?: string | null;
  deadline?: string | null;
  deadline_source?: string | null;
  deadline_source_url?: string | null;
  [key: string]: unknown;
}

export interface Manuscript {
  id: string;
  title: string;
  root?: string;
  status: string;
  venue?: { id?: string; name: string };
  deadline?: string;
  deadlineSource?: 'venue' | 'manual';
  deadlineSourceUrl?: string;
}

export const MANUSCRIPTS_CHANGED_EVENT = 'oskel:manuscripts-changed';
export type ManuscriptChange = { kind: 'upsert'; manuscript: ManuscriptRecord } | { kind: 'remove'; id: string };

export function mapManuscript(record: ManuscriptRecord, defaultStatus = manuscriptStatusStore.getDefaultId()): Manuscript {
  const out: Manuscript = {
    id: record.manuscript_id,
    title: record.title,
    status: typeof record.status === 'string' && record.status.trim() !== '' ? record.status : defaultStatus,
  };
  if (record.root !== null && record.root !== undefined) out.root = record.root;
  if (record.venue_name) {
    out.venue = { name: record.venue_name };
    if (record.venue_id !== null && record.venue_id !== undefined) out.venue.id = record.venue_id;
  }
  if (record.deadline !== null && record.deadline !== undefined) out.deadline = record.deadline;
  if (record.deadline_source === 'venue' || record.deadline_source === 'manual') out.deadlineSource = record.deadline_source;
  if (record.deadline_source_url !== null && record.deadline_source_url !== undefined) out.deadlineSourceUrl = record.deadline_source_url;
  return out;
}

/** The list after a change: an upsert replaces in place or goes in front; applying it twice changes nothing more. */
export function applyManuscriptChange(list: ManuscriptRecord[], change: ManuscriptChange): ManuscriptRecord[] {
  if (change.kind === 'remove') return list.filter((m) => m.manuscript_id !== change.id);
  const id = change.manuscript.manuscript_id;
  return list.some((m) => m.manuscript_id === id) ? list.map((m) => (m.manuscript_id === id ? change.manuscript : m)) : [change.manuscript, ...list];
}

const cache = new WeakMap<EngineClient, ManuscriptRecord[]>();
const NONE: ManuscriptRecord[] = [];
const loadList = async (client: EngineClient) => (await client.manuscripts.list()) as ManuscriptRecord[];

/** The engine's manuscript list per client, shared by every view for the page's life. */
export const manuscriptListCache = {
  get: (client: EngineClient): ManuscriptRecord[] | undefined => cache.get(client),
  async loadOnce(client: EngineClient): Promise<ManuscriptRecord[]> {
    const cached = cache.get(client);
    if (cached) return cached;
    const list = await loadList(client);
    cache.set(client, list);
    return list;
  },
  store: cache,
};

function announce(change: ManuscriptChange): void {
  window.dispatchEvent(new CustomEvent(MANUSCRIPTS_CHANGED_EVENT, { detail: change }));
}

export interface VenueLink {
  id?: string | null;
  name: string;
  deadline?: string | null;
  deadlineSourceUrl?: string | null;
}

/** Builds the manuscripts.update body of linkVenue: the deadline fields only when a deadline is given. */
export function venueLinkPatch(link: VenueLink): Record<string, unknown> {
  const patch: Record<string, unknown> = { venue_id: link.id ?? null, venue_name: link.name };
  if (typeof link.deadline === 'string' && link.deadline.trim() !== '') {
    patch.deadline = link.deadline;
    patch.deadline_source = 'venue';
    patch.deadline_source_url = link.deadlineSourceUrl ?? null;
  }
  return patch;
}

export function useManuscripts() {
  const client = useEngineClient();
  const status = useEngineStatus();
  const { data, loading, error, reload, setCached } = useCachedLoad({ key: client, cache, empty: NONE, enabled: client !== null, load: loadList });

  useEffect(() => {
    const onChange = (event: Event) => {
      const change = (event as CustomEvent<ManuscriptChange>).detail;
      if (change && (change.kind === 'remove' || change.kind === 'upsert')) setCached((list) => applyManuscriptChange(list, change));
    };
    window.addEventListener(MANUSCRIPTS_CHANGED_EVENT, onChange);
    return () => window.removeEventListener(MANUSCRIPTS_CHANGED_EVENT, onChange);
  }, [setCached]);

  const upsert = useCallback((record: ManuscriptRecord) => {
    announce({ kind: 'upsert', manuscript: record });
    return mapManuscript(record);
  }, []);

  const update = useCallback(
    async (id: string, patch: Record<string, unknown>) => {
      if (!client) return null;
      return upsert((await client.manuscripts.update(id, patch)) as ManuscriptRecord);
    },
    [client, upsert],
  );

  const create = useCallback(
    async ({ title, root }: { title: string; root?: string | null }) => {
      if (!client) return null;
      const body: Record<string, unknown> = { title, status: manuscriptStatusStore.getDefaultId() };
      if (root !== undefined && root !== null) body.root = root;
      return upsert((await client.manuscripts.create(body)) as ManuscriptRecord);
    },
    [client, upsert],
  );

  const setStatus = useCallback(
    async (id: string, next: string) => {
      if (!client) return;
      setCached((list) => list.map((m) => (m.manuscript_id === id ? { ...m, status: next } : m)));
      try {
        await update(id, { status: next });
      } catch (error) {
        // The engine's state replaces the optimistic one; the caller reports the failure.
        reload();
        throw error;
      }
    },
    [client, setCached, update, reload],
  );

  const linkVenue = useCallback((id: string, link: VenueLink) => update(id, venueLinkPatch(link)), [update]);
  const setDeadline = useCallback(
    async (id: string, date: string) => {
      if (date === '') return null;
      return update(id, { deadline: date, deadline_source: 'manual', deadline_source_url: null });
    },
    [update],
  );
  const clearVenue = useCallback((id: string) => update(id, { venue_id: null, venue_name: null }), [update]);
  const clearDeadline = useCallback((id: string) => update(id, { deadline: null, deadline_source: null, deadline_source_url: null }), [update]);
  const remove = useCallback(
    async (id: string) => {
      if (!client) return;
      await client.manuscripts.remove(id);
      announce({ kind: 'remove', id });
    },
    [client],
  );

  const manuscripts = useMemo(() => (client ? data : NONE).map((record) => mapManuscript(record)), [client, data]);
  const state = client ? { loading, error } : offlineState(status);
  return { manuscripts, ...state, create, setStatus, linkVenue, setDeadline, clearVenue, clearDeadline, remove, reload };
}
