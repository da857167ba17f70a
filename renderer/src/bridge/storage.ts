// Guarded local storage: a failing read gives null, a failing write is ignored.
import { createEmitter } from './emitter';

function store(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // The in-memory value stands for the rest of the page's life.
  }
}

export function removeStored(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // Ignored like every storage failure.
  }
}

/** JSON stored under `key`, or undefined when absent, unreadable or not JSON. */
export function readStoredJson(key: string): unknown {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** One text preference kept under one storage key. */
export interface SettingStore {
  get(): string;
  set(value: string): void;
  subscribe(fn: () => void): () => void;
}

export function createSettingStore(key: string, defaultText: string): SettingStore {
  const stored = readStored(key);
  let current = stored === null || stored === '' ? defaultText : stored;
  const changed = createEmitter<void>();
  return {
    get: () => current,
    set(value) {
      current = value;
      writeStored(key, value);
      changed.emit();
    },
    subscribe: changed.subscribe,
  };
}
