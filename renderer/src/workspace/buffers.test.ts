import { afterEach, describe, expect, it, vi } from 'vitest';
import { BufferStore, conflictedMessage, dirtyPaths, hasConflicts, type BufferFiles } from './buffers';

/** A disk whose writes can be held open, to interleave them with edits and checks. */
function fakeDisk(initial: Record<string, string>) {
  const disk = new Map(Object.entries(initial));
  const held: { path: string; text: string; release: () => void; fail: (e: unknown) => void }[] = [];
  let hold = false;
  const files: BufferFiles = {
    read: vi.fn(async (_root: string, path: string) => {
      if (!disk.has(path)) throw 'file not found';
      return disk.get(path)!;
    }),
    write: vi.fn((_root: string, path: string, text: string) => {
      if (!hold) {
        disk.set(path, text);
        return Promise.resolve();
      }
      return new Promise<void>((resolve, reject) => {
        held.push({ path, text, release: () => (disk.set(path, text), resolve()), fail: reject });
      });
    }),
    createFile: vi.fn(async (_root: string, parent: string, name: string) => {
      const path = parent ? `${parent}/${name}` : name;
      if (disk.has(path)) throw `A file “${name}” already exists`;
      disk.set(path, '');
      return path;
    }),
  };
  return { disk, files, held, holdWrites: (on: boolean) => (hold = on) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function storeWith(initial: Record<string, string>) {
  const d = fakeDisk(initial);
  const store = new BufferStore(() => d.files);
  store.setRoot('/r');
  return { ...d, store };
}

/** a.tex loaded, edited to "two" and being saved, its write held open. */
async function saveHeldOpen() {
  const made = storeWith({ 'a.tex': 'one' });
  await made.store.open('a.tex');
  made.store.edit('a.tex', 'two');
  made.holdWrites(true);
  const saving = made.store.save('a.tex');
  await flush();
  return { ...made, saving };
}

afterEach(() => vi.unstubAllGlobals());

describe('BufferStore', () => {
  it('loads once, edits, saves and announces the write', async () => {
    const events: unknown[] = [];
    vi.stubGlobal('window', { dispatchEvent: (e: CustomEvent) => events.push([e.type, e.detail]) });
    const { store, disk, files } = storeWith({ 'a.tex': 'one' });
    await store.open('a.tex');
    await store.open('a.tex');
    expect(files.read).toHaveBeenCalledTimes(1);
    store.edit('a.tex', 'two');
    expect(dirtyPaths(store.getSnapshot())).toEqual(['a.tex']);
    await store.save('a.tex');
    expect(disk.get('a.tex')).toBe('two');
    expect(store.get('a.tex')).toEqual({ content: 'two', dirty: false, lastDisk: 'two', conflictDisk: null });
    expect(events).toEqual([['oskel:project-written', { root: '/r', path: 'a.tex' }]]);
  });

  it('keeps typing during a save dirty, records the written text as the disk text, and never flags its own write', async () => {
    const { store, held, saving } = await saveHeldOpen();
    store.edit('a.tex', 'three');
    held[0].release();
    await saving;
    expect(store.get('a.tex')).toEqual({ content: 'three', dirty: true, lastDisk: 'two', conflictDisk: null });
    await store.checkExternal();
    expect(hasConflicts(store.getSnapshot())).toBe(false);
  });

  it('does not flag the text being written when the check runs before the write resolves', async () => {
    const { store, held, disk, saving } = await saveHeldOpen();
    disk.set('a.tex', 'two'); // the file is replaced before the command replies
    store.edit('a.tex', 'three');
    await store.checkExternal();
    expect(store.get('a.tex')?.conflictDisk).toBeNull();
    held[0].release();
    await saving;
  });

  it('serialises saves of one path so an older write never lands last', async () => {
    const { store, held, holdWrites, disk } = storeWith({ 'a.tex': 'one' });
    await store.open('a.tex');
    holdWrites(true);
    store.edit('a.tex', 'two');
    const first = store.save('a.tex');
    await flush();
    store.edit('a.tex', 'three');
    const second = store.save('a.tex');
    await flush();
    expect(held).toHaveLength(1);
    held[0].release();
    await first;
    await flush();
    expect(held).toHaveLength(2);
    held[1].release();
    await second;
    expect(disk.get('a.tex')).toBe('three');
    expect(store.get('a.tex')?.dirty).toBe(false);
  });

  it('leaves a failed save dirty, records the error and rejects', async () => {
    const { store, held, saving } = await saveHeldOpen();
    held[0].fail('disk full');
    await expect(saving).rejects.toBe('disk full');
    expect(store.getSnapshot().error).toBe('disk full');
    expect(store.get('a.tex')?.dirty).toBe(true);
  });

  it('follows the disk for clean buffers and raises a conflict for dirty ones', async () => {
    const { store, disk } = storeWith({ 'a.tex': 'a', 'b.tex': 'b' });
    await store.open('a.tex');
    await store.open('b.tex');
    store.edit('b.tex', 'mine');
    disk.set('a.tex', 'a2');
    disk.set('b.tex', 'theirs');
    await store.checkExternal();
    expect(store.get('a.tex')).toEqual({ content: 'a2', dirty: false, lastDisk: 'a2', conflictDisk: null });
    expect(store.get('b.tex')).toMatchObject({ content: 'mine', dirty: true, conflictDisk: 'theirs' });
    store.resolveConflict('b.tex', 'mine');
    expect(store.get('b.tex')).toEqual({ content: 'mine', dirty: true, lastDisk: 'theirs', conflictDisk: null });
    await store.checkExternal();
    expect(store.get('b.tex')?.conflictDisk).toBeNull();
  });

  it('loads the disk version on request', async () => {
    const { store, disk } = storeWith({ 'a.tex': 'a' });
    await store.open('a.tex');
    store.edit('a.tex', 'mine');
    disk.set('a.tex', 'disk');
    await store.checkExternal();
    store.resolveConflict('a.tex', 'disk');
    expect(store.get('a.tex')).toEqual({ content: 'disk', dirty: false, lastDisk: 'disk', conflictDisk: null });
  });

  it('carries dirty buffers across a rename of the file or its folder', async () => {
    const { store } = storeWith({ 'sec/a.tex': 'a', 'sec/b.tex': 'b', 'other.tex': 'o' });
    await store.open('sec/a.tex');
    await store.open('other.tex');
    store.edit('sec/a.tex', 'edited');
    store.rename('sec', 'part');
    expect([...store.getSnapshot().buffers.keys()].sort()).toEqual(['other.tex', 'part/a.tex']);
    expect(store.get('part/a.tex')).toMatchObject({ content: 'edited', dirty: true });
  });

  it('keeps a dirty buffer whose file vanished and writes it back on save; forgets clean ones', async () => {
    const { store, disk } = storeWith({ 'a.tex': 'one', 'b.tex': 'two' });
    await store.open('a.tex');
    await store.open('b.tex');
    store.edit('a.tex', 'edited');
    disk.clear();
    const present = new Set<string>();
    expect(store.isGone('a.tex', present)).toBe(false);
    expect(store.isGone('b.tex', present)).toBe(true);
    store.forgetVanished(present);
    expect(store.get('b.tex')).toBeUndefined();
    expect(store.get('a.tex')).toMatchObject({ content: 'edited', dirty: true });
    await store.save('a.tex');
    expect(disk.get('a.tex')).toBe('edited');
    expect(store.isGone('a.tex', present)).toBe(true);
  });

  it('drops answers for an old root', async () => {
    const { store, files } = storeWith({ 'a.tex': 'a' });
    let release!: (t: string) => void;
    (files.read as ReturnType<typeof vi.fn>).mockImplementationOnce(() => new Promise((r) => (release = r)));
    const opening = store.open('a.tex');
    store.setRoot('/other');
    release('late');
    await opening;
    expect(store.getSnapshot()).toMatchObject({ root: '/other', busy: 0 });
    expect(store.getSnapshot().buffers.size).toBe(0);
  });

  it('records a read failure as the buffer error', async () => {
    const { store } = storeWith({});
    await store.open('gone.tex');
    expect(store.getSnapshot().error).toBe('file not found');
    expect(store.get('gone.tex')).toBeUndefined();
  });
});

describe('waiting for saves before the page goes', () => {
  it('settled waits for a write under way and for the save queued behind it', async () => {
    const { store, held, holdWrites, disk } = storeWith({ 'a.tex': 'one' });
    await store.open('a.tex');
    holdWrites(true);
    store.edit('a.tex', 'two');
    void store.save('a.tex');
    await flush();
    store.edit('a.tex', 'three');
    const second = store.save('a.tex');
    let settled = false;
    void store.settled().then(() => (settled = true));
    await flush();
    held.shift()!.release();
    await flush();
    expect(settled).toBe(false);
    held.shift()!.release();
    await second;
    await flush();
    expect(settled).toBe(true);
    expect(disk.get('a.tex')).toBe('three');
    expect(dirtyPaths(store.getSnapshot())).toEqual([]);
  });

  it('settled ends after a failed write too, leaving the buffer dirty', async () => {
    const { store, held, holdWrites } = storeWith({ 'a.tex': 'one' });
    await store.open('a.tex');
    holdWrites(true);
    store.edit('a.tex', 'two');
    const saving = store.save('a.tex');
    const settled = store.settled();
    await flush();
    held.shift()!.fail('disk full');
    await settled;
    await expect(saving).rejects.toBeTruthy();
    expect(dirtyPaths(store.getSnapshot())).toEqual(['a.tex']);
  });
});


describe('saving when nobody is there to answer', () => {
  it('writes a file that did not change on disk over its own text', async () => {
    const { store, disk } = storeWith({ 'a.tex': 'one' });
    await store.open('a.tex');
    store.edit('a.tex', 'mine');
    expect(await store.saveUnattended('a.tex')).toBeNull();
    expect(disk.get('a.tex')).toBe('mine');
    expect(store.get('a.tex')?.dirty).toBe(false);
  });

  it('keeps a change made on disk and sets the unsaved text aside beside it, never over an earlier one', async () => {
    const { store, disk } = storeWith({ 'sec/a.tex': 'one', 'sec/a.tex.unsaved': 'set aside before' });
    await store.open('sec/a.tex');
    store.edit('sec/a.tex', 'mine');
    disk.set('sec/a.tex', 'theirs');
    await store.checkExternal();
    expect(await store.saveUnattended('sec/a.tex')).toBe('sec/a.tex.unsaved-2');
    expect(Object.fromEntries(disk)).toEqual({ 'sec/a.tex': 'theirs', 'sec/a.tex.unsaved': 'set aside before', 'sec/a.tex.unsaved-2': 'mine' });
    // Nothing is left unsaved: the buffer shows the disk's text.
    expect(store.get('sec/a.tex')).toEqual({ content: 'theirs', dirty: false, lastDisk: 'theirs', conflictDisk: null });
  });

  it('rejects, leaving the buffer and the disk as they were, when no file can be made beside it', async () => {
    const { store, disk, files } = storeWith({ 'a.tex': 'one' });
    files.createFile = vi.fn(() => Promise.reject('read-only file system'));
    await store.open('a.tex');
    store.edit('a.tex', 'mine');
    disk.set('a.tex', 'theirs');
    await store.checkExternal();
    await expect(store.saveUnattended('a.tex')).rejects.toThrow('a.tex changed on disk and its unsaved edits could not be kept beside it: read-only file system');
    expect(disk.get('a.tex')).toBe('theirs');
    expect(store.get('a.tex')).toMatchObject({ content: 'mine', dirty: true, conflictDisk: 'theirs' });
  });

  it('names the conflicted files and the way out', () => {
    expect(conflictedMessage(['main.tex'])).toBe('main.tex changed on disk while it had unsaved edits. Choose “Load disk version” or “Keep my edits” in the editor, then save.');
    expect(conflictedMessage(['a.tex', 'b.tex'])).toMatch(/^a\.tex, b\.tex changed on disk while they had/);
  });
});
