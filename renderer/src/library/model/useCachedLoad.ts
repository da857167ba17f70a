import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../bridge';

/** The cache kinds the loaders use: a `Map` or a `WeakMap` keyed by object. */
export interface LoadCache<K, V> {
  has(key: K): boolean;
  get(key: K): V | undefined;
  set(key: K, value: V): unknown;
  delete(key: K): boolean;
}

export interface CachedLoadOptions<K, V> {
  key: K | null | undefined;
  cache: LoadCache<K, V>;
  empty: V;
  enabled?: boolean;
  load: (key: K) => Promise<V>;
  reloadKey?: unknown;
  onError?: (error: unknown) => void;
}

export interface CachedLoad<V> {
  data: V;
  loading: boolean;
  error: string | null;
  reload: () => void;
  setCached: (next: V | ((current: V) => V)) => void;
}

const keyed = <K,>(key: K | null | undefined): key is K => key !== null && key !== undefined && (key as unknown) !== '';

/** A keyed loader whose results outlive the view: the cache shows at once, a reload refreshes it. */
export function useCachedLoad<K, V>({ key, cache, empty, enabled = true, load, reloadKey, onError }: CachedLoadOptions<K, V>): CachedLoad<V> {
  const active = enabled && keyed(key);
  const [state, setState] = useState(() => {
    const cached = active && cache.has(key) ? (cache.get(key) as V) : empty;
    return { data: cached, loading: active && !cache.has(key), error: null as string | null };
  });
  const [counter, setCounter] = useState(0);
  const run = useRef(0);

  useEffect(() => {
    const current = ++run.current;
    if (!active) {
      setState({ data: empty, loading: false, error: null });
      return;
    }
    const has = cache.has(key);
    setState({ data: has ? (cache.get(key) as V) : empty, loading: !has, error: null });
    load(key).then(
      (value) => {
        cache.set(key, value);
        if (current === run.current) setState({ data: value, loading: false, error: null });
      },
      (error: unknown) => {
        if (current !== run.current) return;
        onError?.(error);
        setState((s) => ({ ...s, loading: false, error: errorText(error) }));
      },
    );
  }, [active, key, cache, empty, load, onError, reloadKey, counter]);

  // Results that arrive after unmounting must not be shown.
  useEffect(
    () => () => {
      run.current++;
    },
    [],
  );

  const reload = useCallback(() => setCounter((n) => n + 1), []);
  const setCached = useCallback(
    (next: V | ((current: V) => V)) => {
      if (!active) return;
      const base = cache.has(key) ? (cache.get(key) as V) : empty;
      const value = typeof next === 'function' ? (next as (current: V) => V)(base) : next;
      cache.set(key, value);
      setState((s) => ({ ...s, data: value }));
    },
    [active, key, cache, empty],
  );
  return { ...state, reload, setCached };
}
