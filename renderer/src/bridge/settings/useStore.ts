import { useCallback, useSyncExternalStore } from 'react';
import type { SettingStore } from '../storage';

/** The store's current text; re-renders on every change. */
export function useSettingValue(store: SettingStore): [string, (value: string) => void] {
  const value = useSyncExternalStore(store.subscribe, store.get, store.get);
  return [value, store.set];
}

/** A yes/no store: on when the text is exactly "true"; the setter writes "true" or "false". */
export function useSettingFlag(store: SettingStore): [boolean, (on: boolean) => void] {
  const [value, set] = useSettingValue(store);
  const setFlag = useCallback((on: boolean) => set(on ? 'true' : 'false'), [set]);
  return [value === 'true', setFlag];
}
