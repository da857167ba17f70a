// The open files of one manuscript root: what is shown, what is on disk, and conflicts
// between them. Lives outside React so that late replies can be checked against the
// then-current state; views read it through `useSyncExternalStore`.
import { createEmitter, errorText } from '../bridge';

export interface WorkspaceBuffer {
  content: string;
  dirty: boolean;
  lastDisk: string;
  conflictDisk: string | null;
}

export interface BufferFiles {
  read(root: string, relPath: string): Promise<string>;
  write(root: string, relPath: string, content: string): Promise<void>;
  /** Makes a new empty file, never replacing one; resolves with its path. */
  createFile?(root: string, parent: string, name: string): Promise<string>;
}

// Names tried for unsaved text set aside beside its file: "main.tex.unsaved", then "-2", "-3"...
// Not ending in .tex, so it is never taken for a manuscript's source.
const ASIDE_SUFFIX = '.unsaved';
const ASIDE_TRIES = 20;

export interface BufferSnapshot {
  root: string | null;
  buffers: ReadonlyMap<string, WorkspaceBuffer>;
  error: string | null;
  busy: number;
}

export const dirtyPaths = (s: BufferSnapshot) => [...s.buffers].filter(([, b]) => b.dirty).map(([p]) => p);
export const hasConflicts = (s: BufferSnapshot) => [...s.buffers.values()].some((b) => b.conflictDisk !== null);

/** Why files changed on disk were not saved over, and what the user does about it. */
export const conflictedMessage = (paths: string[]) =>
  `${paths.join(', ')} changed on disk while ${paths.length === 1 ? 'it' : 'they'} had unsaved edits. ` +
  'Choose “Load disk version” or “Keep my edits” in the editor, then save.';

export class BufferStore {
  private snapshot: BufferSnapshot = { root: null, buffers: new Map(), error: null, busy: 0 };
  private readonly changed = createEmitter<void>();
  // Saves of one path run one after another, so an older write never lands after a newer one.
  private readonly saveChains = new Map<string, Promise<unknown>>();
  // The text being written per path: the disk may already hold it before the write resolves.
  private readonly writing = new Map<string, string>();

  constructor(private readonly files: () => BufferFiles | undefined) {}

  subscribe = (fn: () => void) => this.changed.subscribe(fn);
  getSnapshot = () => this.snapshot;

  private set(patch: Partial<BufferSnapshot>) {
    this.snapshot = { ...this.snapshot, ...patch };
    this.changed.emit();
  }
  private put(path: string, buffer: WorkspaceBuffer | null) {
    const next = new Map(this.snapshot.buffers);
    if (buffer) next.set(path, buffer);
    else next.delete(path);
    this.set({ buffers: next });
  }
  get(path: string) {
    return this.snapshot.buffers.get(path);
  }

  /** A new root empties the map; answers for the old root are dropped by the root check. */
  setRoot(root: string | null) {
    if (root === this.snapshot.root) return;
    this.saveChains.clear();
    this.writing.clear();
    this.snapshot = { root, buffers: new Map(), error: null, busy: 0 };
    this.changed.emit();
  }

  async open(path: string): Promise<void> {
    const files = this.files();
    const root = this.snapshot.root;
    if (!files || !root || this.get(path)) return;
    this.set({ busy: this.snapshot.busy + 1, error: null });
    try {
      const text = await files.read(root, path);
      if (this.snapshot.root === root && !this.get(path)) this.put(path, { content: text, dirty: false, lastDisk: text, conflictDisk: null });
    } catch (error) {
      if (this.snapshot.root === root) this.set({ error: errorText(error) });
    } finally {
      if (this.snapshot.root === root) this.set({ busy: Math.max(0, this.snapshot.busy - 1) });
    }
  }

  edit(path: string, text: string) {
    const buffer = this.get(path);
    if (!buffer || buffer.content === text) return;
    this.put(path, { ...buffer, content: text, dirty: true });
  }

  /** Writes the buffer; rejects with the message on failure (the buffer stays dirty). */
  save(path: string): Promise<void> {
    const previous = this.saveChains.get(path) ?? Promise.resolve();
    const run = previous.catch(() => {}).then(() => this.saveNow(path));
    this.saveChains.set(path, run);
    const clear = () => {
      if (this.saveChains.get(path) === run) this.saveChains.delete(path);
    };
    run.then(clear, clear);
    return run;
  }

  /** Resolves once every save started so far has ended, however it ended. */
  async settled(): Promise<void> {
    while (this.saveChains.size > 0) await Promise.allSettled([...this.saveChains.values()]);
  }

  private async saveNow(path: string): Promise<void> {
    const files = this.files();
    const root = this.snapshot.root;
    const buffer = this.get(path);
    if (!files || !root || !buffer || !buffer.dirty) return;
    const text = buffer.content;
    this.writing.set(path, text);
    try {
      await files.write(root, path, text);
    } catch (error) {
      if (this.snapshot.root === root) this.set({ error: errorText(error) });
      throw error;
    } finally {
      if (this.writing.get(path) === text) this.writing.delete(path);
    }
    if (this.snapshot.root !== root) return;
    if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
      window.dispatchEvent(new CustomEvent('oskel:project-written', { detail: { root, path } }));
    }
    const now = this.get(path);
    if (!now) return;
    // The disk holds `text` now whatever was typed meanwhile; only that text is clean.
    const same = now.content === text;
    this.put(path, { ...now, lastDisk: text, dirty: same ? false : now.dirty, conflictDisk: same ? null : now.conflictDisk });
  }

  /**
   * Saves `path` when nobody is there to answer. A file changed on disk since it was read keeps
   * that change: the unsaved text goes to a new file beside it, whose path is returned, and the
   * buffer then takes the disk's text, as "Load disk version" would. Null when the file itself
   * was written (or there was nothing to save).
   */
  async saveUnattended(path: string): Promise<string | null> {
    const files = this.files();
    const root = this.snapshot.root;
    const buffer = this.get(path);
    if (!files || !root || !buffer?.dirty) return null;
    if (buffer.conflictDisk === null) {
      await this.save(path);
      return null;
    }
    if (!files.createFile) throw new Error(`${path} changed on disk and its unsaved edits cannot be kept beside it.`);
    const text = buffer.content;
    const slash = path.lastIndexOf('/');
    const parent = slash < 0 ? '' : path.slice(0, slash);
    const name = path.slice(slash + 1);
    let aside: string | null = null;
    let lastError: unknown = null;
    for (let n = 1; n <= ASIDE_TRIES && aside === null; n++) {
      // The file is made anew or not at all: an earlier set-aside is never written over.
      aside = await files.createFile(root, parent, `${name}${ASIDE_SUFFIX}${n === 1 ? '' : `-${n}`}`).catch((error: unknown) => {
        lastError = error;
        return null;
      });
    }
    if (aside === null) throw new Error(`${path} changed on disk and its unsaved edits could not be kept beside it: ${errorText(lastError)}`);
    await files.write(root, aside, text);
    const now = this.get(path);
    if (this.snapshot.root === root && now?.content === text) this.resolveConflict(path, 'disk');
    return aside;
  }

  drop(path: string) {
    if (this.get(path)) this.put(path, null);
  }

  /** Whether `path` is gone from the folder and holds no unsaved edits (its tab may close). */
  isGone(path: string, present: ReadonlySet<string>) {
    return !present.has(path) && !this.get(path)?.dirty;
  }

  /** Forgets clean buffers whose files vanished; a dirty one stays, so saving writes it back. */
  forgetVanished(present: ReadonlySet<string>) {
    for (const path of [...this.snapshot.buffers.keys()]) if (this.isGone(path, present)) this.drop(path);
  }

  /** Moves buffers under `from` (a file or a folder) to `to`, keeping unsaved edits. */
  rename(from: string, to: string) {
    const next = new Map<string, WorkspaceBuffer>();
    let moved = false;
    for (const [path, buffer] of this.snapshot.buffers) {
      if (path === from || path.startsWith(`${from}/`)) {
        next.set(to + path.slice(from.length), buffer);
        moved = true;
      } else next.set(path, buffer);
    }
    if (moved) this.set({ buffers: next });
  }

  /** Re-reads every buffer: clean ones follow the disk, dirty ones get a conflict. */
  async checkExternal(): Promise<void> {
    const files = this.files();
    const root = this.snapshot.root;
    if (!files || !root) return;
    for (const path of [...this.snapshot.buffers.keys()]) {
      let disk: string;
      try {
        disk = await files.read(root, path);
      } catch {
        continue;
      }
      if (this.snapshot.root !== root) return;
      const buffer = this.get(path);
      if (!buffer || disk === buffer.lastDisk || disk === this.writing.get(path)) continue;
      if (buffer.dirty) {
        if (disk !== buffer.content && disk !== buffer.conflictDisk) this.put(path, { ...buffer, conflictDisk: disk });
        else if (disk === buffer.content) this.put(path, { content: disk, dirty: false, lastDisk: disk, conflictDisk: null });
      } else this.put(path, { content: disk, dirty: false, lastDisk: disk, conflictDisk: null });
    }
  }

  resolveConflict(path: string, choice: 'disk' | 'mine') {
    const buffer = this.get(path);
    if (!buffer || buffer.conflictDisk === null) return;
    const disk = buffer.conflictDisk;
    this.put(path, choice === 'disk' ? { content: disk, dirty: false, lastDisk: disk, conflictDisk: null } : { ...buffer, lastDisk: disk, conflictDisk: null });
  }
}
