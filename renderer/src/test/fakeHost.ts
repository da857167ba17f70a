import { vi } from 'vitest';

type Listener = (payload: unknown) => void;

/** A recording test host placed on a fake `window`, as a harness would place it. */
export function installFakeTestHost(reply: (name: string, args: unknown) => unknown = () => null) {
  const listeners = new Map<string, Set<Listener>>();
  const host = {
    invoke: vi.fn(async (name: string, args?: object) => reply(name, args)),
    listen: vi.fn((event: string, cb: Listener) => {
      const set = listeners.get(event) ?? new Set<Listener>();
      set.add(cb);
      listeners.set(event, set);
      return () => set.delete(cb);
    }),
    platform: undefined as string | undefined,
    emit(event: string, payload: unknown) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
  };
  const win = { __OSKEL_TEST_HOST__: host } as Record<string, unknown>;
  vi.stubGlobal('window', win);
  return { host, win };
}

/** A `localStorage` stand-in; `failing` makes every call throw. */
export function installStorage(initial: Record<string, string> = {}, failing = false) {
  const data = new Map(Object.entries(initial));
  const guard = () => {
    if (failing) throw new Error('storage is disabled');
  };
  const storage = {
    getItem: (key: string) => (guard(), data.get(key) ?? null),
    setItem: (key: string, value: string) => (guard(), void data.set(key, value)),
    removeItem: (key: string) => (guard(), void data.delete(key)),
  };
  vi.stubGlobal('localStorage', storage);
  return data;
}
