/**
 * Saves review notes so that an older text can never be stored after a newer one: per review one
 * save in flight; texts given meanwhile wait, and only the latest of them is sent next.
 */
export function createNotesSaver(save: (id: string, text: string) => Promise<unknown>) {
  const inFlight = new Set<string>();
  const waiting = new Map<string, string>();
  const idle = new Map<string, Array<() => void>>();

  const run = (id: string, text: string) => {
    inFlight.add(id);
    void save(id, text)
      .catch(() => {
        // The caller reports and recovers; the next waiting text is still sent.
      })
      .finally(() => {
        inFlight.delete(id);
        const next = waiting.get(id);
        if (next !== undefined) {
          waiting.delete(id);
          run(id, next);
          return;
        }
        for (const done of idle.get(id) ?? []) done();
        idle.delete(id);
      });
  };

  return {
    save(id: string, text: string) {
      if (inFlight.has(id)) waiting.set(id, text);
      else run(id, text);
    },
    /** Resolves once no save of that review is running or waiting. */
    settled(id: string): Promise<void> {
      if (!inFlight.has(id)) return Promise.resolve();
      return new Promise((resolve) => idle.set(id, [...(idle.get(id) ?? []), resolve]));
    },
  };
}

export type NotesSaver = ReturnType<typeof createNotesSaver>;
