import { useCallback, useMemo, useState } from 'react';
import { readStoredJson, writeStored } from '../../bridge/storage';
import type { Paper } from './paper';

const COLLECTIONS_KEY = 'oskel.collections';
const MEMBERS_KEY = 'kivo.library.collections.members.v1';

/** Paper id → the names of the collections it belongs to. */
export type CollectionMemberships = Record<string, string[]>;

export function readCollections(): string[] {
  const stored = readStoredJson(COLLECTIONS_KEY);
  return Array.isArray(stored) ? stored.filter((name): name is string => typeof name === 'string') : [];
}

export function readMemberships(): CollectionMemberships {
  const stored = readStoredJson(MEMBERS_KEY);
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return {};
  const out: CollectionMemberships = {};
  for (const [id, names] of Object.entries(stored)) {
    if (Array.isArray(names)) out[id] = names.filter((name): name is string => typeof name === 'string');
  }
  return out;
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function addCollection(list: string[], name: string): string[] {
  const trimmed = name.trim();
  if (trimmed === '' || list.some((existing) => sameName(existing, trimmed))) return list;
  return [...list, trimmed];
}

export const removeCollectionName = (list: string[], name: string): string[] => list.filter((existing) => existing !== name);

/** The renamed list, or the same list object when the rename is refused. */
export function renameCollectionName(list: string[], oldName: string, newName: string): string[] {
  const trimmed = newName.trim();
  if (trimmed === '' || !list.includes(oldName)) return list;
  if (list.some((existing) => existing !== oldName && sameName(existing, trimmed))) return list;
  return list.map((existing) => (existing === oldName ? trimmed : existing));
}

export function useCollections() {
  const [collections, setCollections] = useState(readCollections);
  const change = useCallback((next: (list: string[]) => string[]) => {
    setCollections((list) => {
      const updated = next(list);
      if (updated !== list) writeStored(COLLECTIONS_KEY, JSON.stringify(updated));
      return updated;
    });
  }, []);
  return {
    collections,
    add: useCallback((name: string) => change((list) => addCollection(list, name)), [change]),
    remove: useCallback((name: string) => change((list) => removeCollectionName(list, name)), [change]),
    rename: useCallback((oldName: string, newName: string) => change((list) => renameCollectionName(list, oldName, newName)), [change]),
  };
}

export function countMembers(base: Paper[], collections: string[], memberships: CollectionMemberships): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const name of collections) counts[name] = 0;
  for (const paper of base) {
    for (const name of memberships[paper.id] ?? []) if (name in counts) counts[name]! += 1;
  }
  return counts;
}

export function mapMembershipNames(memberships: CollectionMemberships, edit: (names: string[]) => string[]): CollectionMemberships {
  const out: CollectionMemberships = {};
  for (const [id, names] of Object.entries(memberships)) out[id] = edit(names);
  return out;
}

interface MembershipOptions {
  base: Paper[];
  collections: string[];
  onRemoveCollection: (name: string) => void;
  onRenameCollection: (oldName: string, newName: string) => void;
}

export function useCollectionMemberships({ base, collections, onRemoveCollection, onRenameCollection }: MembershipOptions) {
  const [memberships, setMemberships] = useState(readMemberships);
  const change = useCallback((next: (m: CollectionMemberships) => CollectionMemberships) => {
    setMemberships((current) => {
      const updated = next(current);
      writeStored(MEMBERS_KEY, JSON.stringify(updated));
      return updated;
    });
  }, []);

  const collectionCounts = useMemo(() => countMembers(base, collections, memberships), [base, collections, memberships]);
  const memberIdsOf = useCallback((name: string) => base.filter((p) => (memberships[p.id] ?? []).includes(name)).map((p) => p.id), [base, memberships]);
  const membershipForPaper = useCallback((id: string) => memberships[id] ?? [], [memberships]);
  const paperInCollection = useCallback((id: string, name: string) => Boolean(name) && (memberships[id] ?? []).includes(name), [memberships]);

  const addMany = useCallback(
    (ids: string[], name: string) =>
      change((m) => {
        const out = { ...m };
        for (const id of ids) if (!(out[id] ?? []).includes(name)) out[id] = [...(out[id] ?? []), name];
        return out;
      }),
    [change],
  );
  const removeMany = useCallback(
    (ids: string[], name: string) =>
      change((m) => {
        const out = { ...m };
        for (const id of ids) if (out[id]) out[id] = out[id]!.filter((n) => n !== name);
        return out;
      }),
    [change],
  );
  const toggleOne = useCallback(
    (id: string, name: string) =>
      change((m) => {
        const names = m[id] ?? [];
        return { ...m, [id]: names.includes(name) ? names.filter((n) => n !== name) : [...names, name] };
      }),
    [change],
  );
  const removePaperIds = useCallback(
    (ids: string[]) =>
      change((m) => {
        const out = { ...m };
        for (const id of ids) delete out[id];
        return out;
      }),
    [change],
  );
  const removeCollection = useCallback(
    (name: string) => {
      onRemoveCollection(name);
      change((m) => mapMembershipNames(m, (names) => names.filter((n) => n !== name)));
    },
    [change, onRemoveCollection],
  );
  const renameCollection = useCallback(
    (oldName: string, newName: string) => {
      const trimmed = newName.trim();
      if (trimmed === '' || trimmed === oldName) return;
      if (renameCollectionName(collections, oldName, trimmed) === collections) return;
      onRenameCollection(oldName, trimmed);
      change((m) => mapMembershipNames(m, (names) => names.map((n) => (n === oldName ? trimmed : n))));
    },
    [change, collections, onRenameCollection],
  );

  return { memberships, collectionCounts, memberIdsOf, membershipForPaper, paperInCollection, addMany, removeMany, toggleOne, removePaperIds, removeCollection, renameCollection };
}
