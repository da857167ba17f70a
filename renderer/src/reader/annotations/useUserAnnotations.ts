import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { useEngineClient } from '../../bridge';
import { AnnotationStore, type NewAnnotation, type UserAnnotation } from './annotationStore';

export interface UserAnnotations {
  annotations: UserAnnotation[];
  loading: boolean;
  error: string | null;
  create: (body: NewAnnotation) => Promise<UserAnnotation | null>;
  update: (id: string, patch: { note_text: string }) => Promise<void>;
  remove: (id: string) => Promise<void>;
}

/**
 * A paper's user annotations, kept while the reader lives; loaded once an engine client is there
 * and `load` holds (the reader holds it back until its first page is on screen).
 */
export function useUserAnnotations(paperId: string | null, load = true): UserAnnotations {
  const client = useEngineClient();
  const current = useRef(client);
  current.current = client;
  const store = useMemo(() => new AnnotationStore(() => current.current?.annotations ?? null, paperId || null), [paperId]);
  useEffect(() => () => store.dispose(), [store]);
  useEffect(() => {
    if (client && load) void store.load();
  }, [store, client, load]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return useMemo(
    () => ({
      ...state,
      create: (body: NewAnnotation) => store.create(body),
      update: (id: string, patch: { note_text: string }) => store.update(id, patch),
      remove: (id: string) => store.remove(id),
    }),
    [state, store],
  );
}
