import { useEffect, useMemo, useSyncExternalStore } from 'react';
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

/** A paper's user annotations, kept while the reader lives; nothing without a client or a paper id. */
export function useUserAnnotations(paperId: string | null): UserAnnotations {
  const client = useEngineClient();
  const store = useMemo(() => new AnnotationStore(client?.annotations ?? null, paperId || null), [client, paperId]);
  useEffect(() => {
    void store.load();
    return () => store.dispose();
  }, [store]);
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
