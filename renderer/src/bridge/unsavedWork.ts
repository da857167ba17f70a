// Work typed into the page that is not stored yet: file buffers with unsaved edits, and text
// kept on a delay before it is stored (review notes, a reader note still being typed). Before
// the page goes (quit, closing the window, a reload) the host asks here, so that delayed text
// is stored first and the user is asked about the rest.
import { errorText } from './host';

export interface UnsavedSource {
  /** Stores text kept on a delay at once; resolves when saves under way have ended. */
  flush?: () => Promise<unknown> | void;
  /** What is still unsaved, named as the user knows it (a file path). */
  unsaved?: () => string[];
  /**
   * Saves everything `unsaved` lists; rejects with the reason when something was not saved.
   * May resolve with notes for the log (where edits went when they could not go to their file).
   */
  save?: (how: SaveHow) => Promise<string[] | void>;
}

export interface SaveHow {
  /**
   * Nobody is there to answer (a second terminate signal ends the application): a file changed
   * on disk since it was read is neither written over nor left unsaved; its unsaved text goes
   * to a new file beside it. Otherwise such a file is left for the user to resolve.
   */
  unattended?: boolean;
}

export interface UnsavedReport {
  unsaved: string[];
}

export interface SaveReport {
  /** One message per source that could not save; empty when everything was saved. */
  failed: string[];
  /** Where edits went other than to their own file. */
  notes: string[];
}

export interface UnsavedWork {
  /** Adds a source; the returned function removes it. */
  register(source: UnsavedSource): () => void;
  /** Flushes every source, then lists what is still unsaved. */
  prepare(): Promise<UnsavedReport>;
  /** Saves every source that has unsaved work. */
  saveAll(how?: SaveHow): Promise<SaveReport>;
}

export function createUnsavedWork(): UnsavedWork {
  const sources = new Set<UnsavedSource>();
  const listed = () => [...sources].map((source) => ({ source, names: source.unsaved?.() ?? [] }));
  return {
    register(source) {
      sources.add(source);
      return () => void sources.delete(source);
    },
    async prepare() {
      const flushed = await Promise.allSettled([...sources].map(async (source) => source.flush?.()));
      for (const outcome of flushed) {
        // The source has told the user already; what it kept unsaved is listed below.
        if (outcome.status === 'rejected') console.error('[unsaved] flushing typed text failed:', errorText(outcome.reason));
      }
      return { unsaved: listed().flatMap(({ names }) => names) };
    },
    async saveAll(how = {}) {
      const failed: string[] = [];
      const notes: string[] = [];
      const failedSources = new Set<UnsavedSource>();
      for (const { source, names } of listed()) {
        if (names.length === 0) continue;
        try {
          if (!source.save) throw new Error(`${names.join(', ')} cannot be saved here.`);
          notes.push(...((await source.save({ unattended: !!how.unattended })) ?? []));
        } catch (error) {
          failed.push(errorText(error));
          failedSources.add(source);
        }
      }
      // A save that resolved but left work behind has not saved it either.
      const left = listed().filter(({ source, names }) => names.length > 0 && !failedSources.has(source));
      for (const { names } of left) failed.push(`${names.join(', ')} could not be saved.`);
      return { failed, notes };
    },
  };
}

/** The page's one registry, reached by the host as `window.__OSKEL_UNSAVED__`. */
export const unsavedWork = createUnsavedWork();

declare global {
  interface Window {
    __OSKEL_UNSAVED__?: Pick<UnsavedWork, 'prepare' | 'saveAll'>;
  }
}

export function installUnsavedWork(target: Window = window, work: UnsavedWork = unsavedWork) {
  target.__OSKEL_UNSAVED__ = { prepare: () => work.prepare(), saveAll: (how) => work.saveAll(how) };
}
