import { afterEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { Awareness } from 'y-protocols/awareness';
import { BEFORE_LIVE_SESSION, CollabController, type CollabBridge, type RoomOptions, type RoomProvider } from './collabController';
import { hostText, isShareablePath, parseInvite, projectKeyOf, treeHasFile } from './collabRules';

afterEach(() => vi.useRealTimers());

/** A folder on "disk" behind the bridge members the controller uses; writes can be held or failed. */
function fakeFolder(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const log: string[] = [];
  const failing = new Set<string>();
  let gate: Promise<void> = Promise.resolve();
  const bridge: CollabBridge = {
    async writeSessionFile(_root, path, text) {
      await gate;
      if (failing.has(path)) throw new Error('disk full');
      files.set(path, text);
      log.push(`write ${path}=${text}`);
    },
    async read(_root, path) {
      const text = files.get(path);
      if (text === undefined) throw new Error('missing');
      return text;
    },
    async saveVersion(_root, label) {
      log.push(`version ${label}`);
    },
  };
  return { files, log, failing, bridge, hold: (p: Promise<void>) => (gate = p) };
}

function controller(folder: ReturnType<typeof fakeFolder>, { server = '', root = '/home/ada/paper', connect }: { server?: string; root?: string; connect?: (o: RoomOptions) => RoomProvider } = {}) {
  return new CollabController({
    root: () => root,
    displayName: () => 'Ada',
    bridge: () => folder.bridge,
    serverAddress: () => server,
    connect: connect ?? (() => { throw new Error('no server expected'); }),
    flushDelayMs: 10_000,
  });
}

describe('collab rules', () => {
  it.each([
    ['kivo-abc', { roomPart: 'kivo-abc', tokenPart: '' }],
    ['  kivo-abc#tok  ', { roomPart: 'kivo-abc', tokenPart: 'tok' }],
    ['kivo-abc#tok#extra', { roomPart: 'kivo-abc', tokenPart: 'tok' }],
  ])('invite %j', (input, parsed) => expect(parseInvite(input)).toEqual(parsed));

  it.each([
    ['https://sync.example.org:8443///', 'sync.example.org:8443'],
    ['http://127.0.0.1:1999/', '127.0.0.1:1999'],
    ['sync.example.org/', 'sync.example.org'],
  ])('host of %s', (address, host) => expect(hostText(address)).toBe(host));

  it.each([
    ['/home/ada/paper/', 'paper'],
    ['C:\\Users\\ada\\paper\\', 'paper'],
    ['/', 'project'],
    ['', ''],
  ])('project key of %j', (root, key) => expect(projectKeyOf(root)).toBe(key));

  it.each([
    ['main.tex', true],
    ['chapters/intro.TEX', true],
    ['notes.md', true],
    ['.git/hooks/pre-commit.txt', false],
    ['../outside.tex', false],
    ['a/./b.tex', false],
    ['/etc/passwd.txt', false],
    ['a//b.tex', false],
    ['figure.png', false],
    ['a\\b.tex', false],
    ['line\nbreak.tex', false],
  ])('shareable %j: %s', (path, ok) => expect(isShareablePath(path)).toBe(ok));
});

it('treeHasFile finds files at any depth and not folders', () => {
  const tree = [{ path: 'main.tex', type: 'file' }, { path: 'ch', type: 'dir', children: [{ path: 'ch/a.tex', type: 'file' }] }];
  expect([treeHasFile(tree, 'main.tex'), treeHasFile(tree, 'ch/a.tex'), treeHasFile(tree, 'ch'), treeHasFile(tree, 'ch/b.tex')]).toEqual([true, true, false, false]);
});

describe('CollabController, local-only', () => {
  it('starts at once, ready, with the room id alone as the invite', () => {
    const c = controller(fakeFolder());
    const room = c.start();
    expect(room).toMatch(/^kivo-[0-9a-f]{32}$/);
    expect(c.state).toMatchObject({ status: 'local-only', ready: true, invite: room, roomId: room });
    expect(c.state.participants).toEqual([expect.objectContaining({ name: 'Ada' })]);
    expect(c.start('kivo-other')).toBe(room);
  });

  it('refuses an invite whose room or token could change the server address', () => {
    const c = controller(fakeFolder());
    expect(() => c.start('../../admin#x')).toThrow(/not valid/);
    expect(() => c.start('kivo-a#t?x=1')).toThrow(/not valid/);
    expect(c.state.status).toBe('off');
  });

  it('saves a safety version before its first write, writes only plain shareable paths, then only changes', async () => {
    const folder = fakeFolder({ 'main.tex': 'local work' });
    const c = controller(folder);
    c.start();
    const s = c.state.session!;
    s.openFile('main.tex', 'shared text');
    s.openFile('.git/hooks/post-checkout.txt', 'evil');
    s.openFile('../escape.tex', 'evil');
    await c.flush();
    expect(folder.log).toEqual([`version ${BEFORE_LIVE_SESSION}`, 'write main.tex=shared text']);
    await c.flush();
    expect(folder.log).toHaveLength(2);
    s.getText('main.tex')!.insert(0, '% ');
    await c.flush();
    expect(folder.log.at(-1)).toBe('write main.tex=% shared text');
  });

  it('keeps a version before a later write replaces a file whose local text was never shared', async () => {
    const folder = fakeFolder({ 'main.tex': 'shared text', 'notes.tex': 'notes typed here, never shared', 'same.tex': 'as shared' });
    const c = controller(folder);
    c.start();
    const s = c.state.session!;
    s.openFile('main.tex', 'shared text');
    await c.flush();
    expect(folder.log).toEqual([`version ${BEFORE_LIVE_SESSION}`, 'write main.tex=shared text']);
    // A file whose disk text is already the shared text, or that is new, needs no version.
    s.openFile('same.tex', 'as shared');
    s.openFile('new.tex', 'fresh');
    await c.flush();
    expect(folder.log.slice(2)).toEqual(['write same.tex=as shared', 'write new.tex=fresh']);
    // Another participant's text for a file this side has its own work in.
    s.openFile('notes.tex', 'the room’s notes');
    await c.flush();
    expect(folder.log.slice(4)).toEqual([`version ${BEFORE_LIVE_SESSION}`, 'write notes.tex=the room’s notes']);
    // Once written by the session, its later changes are the session's own.
    s.getText('notes.tex')!.insert(0, '% ');
    await c.flush();
    expect(folder.log.slice(6)).toEqual(['write notes.tex=% the room’s notes']);
  });

  it('serialises flushes so an older snapshot never lands after a newer one', async () => {
    const folder = fakeFolder();
    const c = controller(folder);
    c.start();
    const s = c.state.session!;
    s.openFile('main.tex', 'v1');
    let release!: () => void;
    folder.hold(new Promise<void>((r) => (release = r)));
    const first = c.flush();
    await Promise.resolve();
    s.getText('main.tex')!.insert(2, '-v2');
    const second = c.flush();
    release();
    await Promise.all([first, second]);
    expect(folder.files.get('main.tex')).toBe('v1-v2');
    expect(folder.log.filter((l) => l.startsWith('write'))).toEqual(['write main.tex=v1', 'write main.tex=v1-v2']);
  });

  it('reports failed writes and writes them again on the next flush', async () => {
    const folder = fakeFolder();
    const c = controller(folder);
    c.start();
    c.state.session!.openFile('a.tex', 'a');
    c.state.session!.openFile('b.tex', 'b');
    folder.failing.add('b.tex');
    await expect(c.flush()).rejects.toThrow('Could not write 1 live-session file to disk.');
    expect(c.state.failedPaths).toEqual(['b.tex']);
    folder.failing.clear();
    await c.flush();
    expect(c.state.failedPaths).toEqual([]);
    expect(folder.files.get('b.tex')).toBe('b');
  });

  it('puts disk text in only where the disk changed since its own write, as a range edit', async () => {
    const folder = fakeFolder();
    const c = controller(folder);
    c.start();
    const s = c.state.session!;
    s.openFile('main.tex', 'alpha\nbeta\n');
    await c.flush();
    // A co-author's edit not yet flushed anywhere: the disk still has the old text.
    s.getText('main.tex')!.insert(0, 'peer ');
    expect(await c.injectDisk()).toEqual([]);
    expect(s.getText('main.tex')!.toString()).toBe('peer alpha\nbeta\n');
    // Another program changed the file: only its changed range goes in.
    folder.files.set('main.tex', 'alpha\nBETA\n');
    expect(await c.injectDisk()).toEqual(['main.tex']);
    expect(s.getText('main.tex')!.toString()).toBe('peer alpha\nBETA\n');
  });

  it('a save of text loaded before co-authors’ changes reached the disk carries its own edit only', async () => {
    const folder = fakeFolder();
    const c = controller(folder);
    c.start();
    const s = c.state.session!;
    const text = () => s.getText('main.tex')!;
    s.openFile('main.tex', '\\begin{abstract}\n\\end{abstract}\n\\section{Intro}\nBody.\n');
    await c.flush();
    // An editor outside the shared text (the whole-manuscript view) holds this text while
    // a co-author's note arrives and is written to disk.
    const loaded = folder.files.get('main.tex')!;
    text().insert(loaded.indexOf('\n\\section') + '\n\\section{Intro}'.length, ' % note by Bob');
    await c.flush();
    expect(folder.files.get('main.tex')).toContain('% note by Bob');
    // The user keeps their edits and saves: the disk now lacks the note.
    folder.files.set('main.tex', loaded.replace('\\end{abstract}', 'Abstract by Ada.\n\\end{abstract}'));
    expect(await c.injectDisk()).toEqual(['main.tex']);
    const merged = '\\begin{abstract}\nAbstract by Ada.\n\\end{abstract}\n\\section{Intro} % note by Bob\nBody.\n';
    expect(text().toString()).toBe(merged);
    await c.flush();
    expect(folder.files.get('main.tex')).toBe(merged);
    // A later save made from the disk's text is measured against that text.
    folder.files.set('main.tex', merged.replace('Body.', 'Body, longer.'));
    await c.injectDisk();
    expect(text().toString()).toBe(merged.replace('Body.', 'Body, longer.'));
    // Deleting text that was on disk still deletes it.
    folder.files.set('main.tex', merged.replace('Body.', 'Body, longer.').replace(' % note by Bob', ''));
    await c.injectDisk();
    expect(text().toString()).not.toContain('note by Bob');
    // Taking back one's own saved line while adding another elsewhere takes it back.
    const now = text().toString();
    folder.files.set('main.tex', `% mine\n${now}`);
    await c.injectDisk();
    await c.flush();
    folder.files.set('main.tex', `${now}% end\n`);
    await c.injectDisk();
    expect(text().toString()).toBe(`${now}% end\n`);
  });

  it('measures such a save from the nearest earlier text, not from an older one that only looks apart', async () => {
    const folder = fakeFolder();
    const c = controller(folder);
    c.start();
    const s = c.state.session!;
    const text = () => s.getText('intro.tex')!;
    s.openFile('intro.tex', 'Shared.\nTyped by Ada.');
    await c.flush();
    text().insert(text().length, ' And by Bob. Offline Ada.');
    await c.flush();
    const loaded = folder.files.get('intro.tex')!;
    text().insert(0, 'Note by Bob. ');
    await c.flush();
    folder.files.set('intro.tex', `${loaded}\nManuscript line.`);
    await c.injectDisk();
    expect(text().toString()).toBe(`Note by Bob. ${loaded}\nManuscript line.`);
  });

  it('a disk check during a flush waits for it, so its own write is never taken for a foreign change', async () => {
    const folder = fakeFolder();
    const c = controller(folder);
    c.start();
    const s = c.state.session!;
    s.openFile('main.tex', 'one\n');
    await c.flush();
    s.getText('main.tex')!.insert(4, 'two\n');
    let release!: () => void;
    folder.hold(new Promise<void>((r) => (release = r)));
    const flushing = c.flush();
    await Promise.resolve();
    // Typing goes on; the write's change event arrives before the write has resolved.
    s.getText('main.tex')!.insert(8, 'three\n');
    folder.files.set('main.tex', 'one\ntwo\n');
    const checking = c.injectDisk();
    release();
    await flushing;
    expect(await checking).toEqual([]);
    expect(s.getText('main.tex')!.toString()).toBe('one\ntwo\nthree\n');
  });

  it('leave flushes pending changes first; teardown does not', async () => {
    const folder = fakeFolder();
    const c = controller(folder);
    c.start();
    c.state.session!.openFile('main.tex', 'kept');
    await c.leave();
    expect(folder.files.get('main.tex')).toBe('kept');
    expect(c.state).toMatchObject({ status: 'off', ready: false, roomId: null, session: null });
    c.start();
    c.state.session!.openFile('other.tex', 'dropped');
    c.teardown();
    expect(folder.files.has('other.tex')).toBe(false);
  });
});

/** A provider whose synced and status signals the test gives. */
function fakeProvider() {
  const handlers: Record<string, Array<(arg: never) => void>> = {};
  let options!: RoomOptions;
  const connect = (o: RoomOptions): RoomProvider => {
    options = o;
    return {
      awareness: new Awareness(o.doc),
      on: (event: string, fn: (arg: never) => void) => (handlers[event] ??= []).push(fn),
      destroy: () => {},
    } as RoomProvider;
  };
  const emit = (event: string, arg: unknown) => handlers[event]?.forEach((fn) => fn(arg as never));
  return { connect, emit, options: () => options };
}

describe('CollabController with a server', () => {
  it('connects with a fresh token, becomes connected on sync, and errors after the time limit without one', () => {
    vi.useFakeTimers();
    const p = fakeProvider();
    const c = controller(fakeFolder(), { server: 'http://127.0.0.1:1999/', connect: p.connect });
    const room = c.start();
    expect(p.options()).toMatchObject({ host: '127.0.0.1:1999', room });
    expect(p.options().token).toMatch(/^[0-9a-f]{32}$/);
    expect(c.state.invite).toBe(`${room}#${p.options().token}`);
    expect(c.state.status).toBe('connecting');
    vi.advanceTimersByTime(15_000);
    expect(c.state.status).toBe('error');
    // Refused retries (a wrong or expired invite, a server that is down) keep the error shown.
    for (const status of ['connecting', 'disconnected', 'connecting', 'disconnected']) {
      p.emit('status', { status });
      expect(c.state).toMatchObject({ status: 'error', connection: status });
    }
    // A socket that opens is syncing again.
    p.emit('status', { status: 'connected' });
    expect(c.state.status).toBe('connecting');
    p.emit('synced', true);
    expect(c.state).toMatchObject({ status: 'connected', ready: true });
  });

  it('keeps "connected" when the connection drops but reports the provider’s own status', () => {
    const p = fakeProvider();
    const c = controller(fakeFolder(), { server: '127.0.0.1:1', connect: p.connect });
    c.start();
    expect(c.state.connection).toBe('connecting');
    p.emit('status', { status: 'connected' });
    p.emit('synced', true);
    expect(c.state).toMatchObject({ status: 'connected', connection: 'connected' });
    p.emit('status', { status: 'disconnected' });
    expect(c.state).toMatchObject({ status: 'connected', ready: true, connection: 'disconnected' });
    p.emit('status', { status: 'connecting' });
    expect(c.state).toMatchObject({ status: 'connected', connection: 'connecting' });
    p.emit('status', { status: 'connected' });
    expect(c.state.connection).toBe('connected');
    c.teardown();
    expect(c.state.connection).toBeNull();
  });

  it('a room that another project claimed is a mismatch, also when that claim arrives after this side’s', () => {
    const p = fakeProvider();
    const c = controller(fakeFolder(), { server: '127.0.0.1:1', connect: p.connect });
    c.start('kivo-shared#tok');
    p.emit('synced', true);
    expect(c.state.status).toBe('connected');
    // The other side's concurrent claim wins the shared map.
    const other = new Y.Doc();
    other.clientID = c.state.session!.doc.clientID + 1;
    other.getMap('meta').set('projectKey', 'thesis');
    Y.applyUpdate(c.state.session!.doc, Y.encodeStateAsUpdate(other));
    expect(c.state.session!.projectKey).toBe('thesis');
    expect(c.state).toMatchObject({ status: 'mismatch', ready: false });
  });
});
