import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../host';
import type { EngineClient } from './EngineClient';
import { defaultReadinessDeps, EngineReadiness, type EngineReadinessStatus, type ReadinessSnapshot } from './readiness';

export interface EngineContextValue {
  client: EngineClient | null;
  status: EngineReadinessStatus;
  retry: () => void;
}

export const EngineContext = createContext<EngineContextValue>({ client: null, status: 'connecting', retry: () => {} });

/** Publishes the engine's readiness and a ready-made client to the page; mounted once at the root. */
export function EngineProvider({ children }: { children?: ReactNode }) {
  const [snapshot, setSnapshot] = useState<ReadinessSnapshot>({ client: null, status: 'connecting' });
  const readiness = useRef<EngineReadiness | null>(null);

  useEffect(() => {
    const machine = new EngineReadiness(defaultReadinessDeps(setSnapshot));
    readiness.current = machine;
    machine.start();
    return () => {
      machine.stop();
      readiness.current = null;
    };
  }, []);

  const value = useMemo<EngineContextValue>(
    () => ({ client: snapshot.client, status: snapshot.status, retry: () => readiness.current?.start() }),
    [snapshot],
  );
  return <EngineContext.Provider value={value}>{children}</EngineContext.Provider>;
}

export const useEngineClient = (): EngineClient | null => useContext(EngineContext).client;
export const useEngineStatus = (): EngineReadinessStatus => useContext(EngineContext).status;

export interface DebouncedQueryState<T> {
  data: T[];
  loading: boolean;
  error: string | null;
}

export const ENGINE_QUERY_DEBOUNCE_MS = 250;

/** An engine search typed by the user: runs 250 ms after the last change; older results are ignored. */
export function useDebouncedEngineQuery<T, A>(
  query: string,
  run: (client: EngineClient, query: string, arg: A) => Promise<T[]>,
  arg: A,
): DebouncedQueryState<T> {
  const client = useEngineClient();
  const [state, setState] = useState<DebouncedQueryState<T>>({ data: [], loading: false, error: null });
  useEffect(() => {
    const trimmed = query.trim();
    if (!client || trimmed === '') {
      setState({ data: [], loading: false, error: null });
      return;
    }
    let current = true;
    setState((previous) => ({ data: previous.data, loading: true, error: null }));
    const timer = setTimeout(() => {
      run(client, trimmed, arg).then(
        (data) => {
          if (current) setState({ data, loading: false, error: null });
        },
        (error: unknown) => {
          if (current) setState({ data: [], loading: false, error: errorText(error) });
        },
      );
    }, ENGINE_QUERY_DEBOUNCE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [client, query, run, arg]);
  return state;
}
