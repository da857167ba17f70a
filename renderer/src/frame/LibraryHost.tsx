import { useMemo, type ReactNode } from 'react';
import { useEngineClient } from '../bridge';
import { ImportQueueProvider, ManuscriptSourceProvider, type ManuscriptSource } from '../library';
import { manuscriptListCache } from '../planning/model';

/** What the library needs around the app shell: the one import queue and the manuscripts list. */
export function LibraryHost({ children }: { children?: ReactNode }) {
  const client = useEngineClient();
  const source = useMemo<ManuscriptSource>(
    () => ({
      cached: () => (client ? manuscriptListCache.get(client) : undefined),
      load: () => (client ? manuscriptListCache.loadOnce(client) : Promise.resolve([])),
    }),
    [client],
  );
  return (
    <ImportQueueProvider>
      <ManuscriptSourceProvider value={source}>{children}</ManuscriptSourceProvider>
    </ImportQueueProvider>
  );
}
