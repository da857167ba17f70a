/** A set of subscriber functions; `emit` delivers to a snapshot taken when it starts. */
export interface Emitter<T> {
  subscribe(fn: (value: T) => void): () => void;
  emit(value: T): void;
}

export function createEmitter<T>(): Emitter<T> {
  const subscribers = new Set<(value: T) => void>();
  return {
    subscribe(fn) {
      subscribers.add(fn);
      return () => {
        subscribers.delete(fn);
      };
    },
    emit(value) {
      for (const fn of [...subscribers]) fn(value);
    },
  };
}
