/** A set of subscriber functions; `emit` delivers to a snapshot taken when it starts. */
export interface Emitter<T> {
  subscribe(fn: (value: T) => void): () => void;
  emit(value: T): void;
}

export function createEmitter<T>(): Emitter<T> {
  const subscribers = new Set<(value: T) => void>();
  // The snapshot is made again only after the set changed: a stream emits thousands of values.
  let snapshot: Array<(value: T) => void> | null = null;
  return {
    subscribe(fn) {
      subscribers.add(fn);
      snapshot = null;
      return () => {
        subscribers.delete(fn);
        snapshot = null;
      };
    },
    emit(value) {
      snapshot ??= [...subscribers];
      for (const fn of snapshot) fn(value);
    },
  };
}
