// One live session of a workspace: the shared document, the connection to the room
// server and the writing of shared files into this participant's folder. Logic only:
// the provider, the bridge, storage and timings are injected; `useCollab` wraps it.
import * as Y from 'yjs';
import { Awareness } from 'y-protocols/awareness';
import { changedRange, CollabDocument } from './collabDocument';
import {
  colorFor,
  flushFailureMessage,
  hostText,
  INVALID_INVITE,
  inviteOf,
  isShareablePath,
  isValidRoomId,
  isValidToken,
  newRoomId,
  newToken,
  parseInvite,
  participantsFrom,
  projectKeyOf,
  type CollabParticipant,
  type CollabStatus,
} from './collabRules';

/** The part of the room provider the controller uses. */
export interface RoomProvider {
  awareness: Awareness;
  on(event: 'status', fn: (e: { status: string }) => void): void;
  on(event: 'synced', fn: (synced: boolean) => void): void;
  destroy(): void;
}

export interface RoomOptions {
  host: string;
  room: string;
  doc: Y.Doc;
  token: string;
}

export interface CollabBridge {
  writeSessionFile?: (root: string, relPath: string, content: string) => Promise<unknown>;
  read?: (root: string, relPath: string) => Promise<string>;
  saveVersion?: (root: string, label?: string | null) => Promise<unknown>;
}

export interface CollabDeps {
  root: () => string | null;
  displayName: () => string;
  bridge: () => CollabBridge | undefined;
  serverAddress: () => string;
  connect: (options: RoomOptions) => RoomProvider;
  /** Called after a flush wrote at least one file (with the paths it wrote). */
  onFlushed?: (paths: string[]) => void;
  /** Called after the safety version was saved. */
  onVersionSaved?: () => void;
  flushDelayMs?: number;
  syncTimeoutMs?: number;
}

export interface CollabSnapshot {
  status: CollabStatus;
  ready: boolean;
  roomId: string | null;
  invite: string | null;
  session: CollabDocument | null;
  awareness: Awareness | null;
  participants: CollabParticipant[];
  failedPaths: string[];
  version: number;
  /** The provider's own connection status ("connecting", "connected", "disconnected"); null without a server. */
  connection: string | null;
}

export const BEFORE_LIVE_SESSION = 'Before live session';
const KNOWN_PER_PATH = 50;
const OFF: CollabSnapshot = {
  status: 'off',
  ready: false,
  roomId: null,
  invite: null,
  session: null,
  awareness: null,
  participants: [],
  failedPaths: [],
  version: 0,
  connection: null,
};

export class CollabController {
  private snap: CollabSnapshot = OFF;
  private readonly listeners = new Set<() => void>();
  private provider: RoomProvider | null = null;
  private liveRoot: string | null = null;
  private written = new Map<string, string>();
  // The texts this participant wrote since it last took that file from disk, oldest first: a
  // buffer saved later may have been loaded from any of them, not only from the last one.
  private known = new Map<string, string[]>();
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private syncTimer: ReturnType<typeof setTimeout> | null = null;
  // Flushes (and disk injections) run one after another, each on a snapshot taken when its
  // turn comes, so an older text never lands after a newer one.
  private flushChain: Promise<void> = Promise.resolve();
  private safetySaved = false;
  private generation = 0;
  private detach: Array<() => void> = [];

  constructor(private readonly deps: CollabDeps) {}

  get state(): CollabSnapshot {
    return this.snap;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<CollabSnapshot>) {
    this.snap = { ...this.snap, ...patch };
    this.listeners.forEach((fn) => fn());
  }

  /** Starts a room, or joins the one an invite names; returns the room id. */
  start(input?: string): string {
    if (this.snap.session) return this.snap.roomId!;
    const { roomPart, tokenPart } = parseInvite(input);
    const roomId = roomPart || newRoomId();
    if (!isValidRoomId(roomId) || !isValidToken(tokenPart)) throw new Error(INVALID_INVITE);
    const server = this.deps.serverAddress().trim();
    const token = tokenPart || (server ? newToken() : '');
    const session = new CollabDocument(new Y.Doc());
    const generation = ++this.generation;
    this.liveRoot = this.deps.root();
    this.written = new Map();
    this.known = new Map();
    this.safetySaved = false;
    this.snap = { ...OFF, roomId, invite: inviteOf(roomId, token), session, status: server ? 'connecting' : 'local-only', connection: server ? 'connecting' : null };

    let awareness: Awareness;
    if (server) {
      const provider = this.deps.connect({ host: hostText(server), room: roomId, doc: session.doc, token });
      this.provider = provider;
      awareness = provider.awareness;
      provider.on('synced', (synced) => {
        if (synced && generation === this.generation) this.syncCheck('connected');
      });
      provider.on('status', ({ status }) => {
        if (generation !== this.generation) return;
        if (this.snap.status === 'connected' || this.snap.status === 'mismatch') this.set({ connection: status });
        // A failed retry keeps the error in view (retries come every few seconds, so going back
        // to "connecting" on each would hide it); an opened socket is worth "connecting" again.
        else if (this.snap.status === 'error' && status !== 'connected') this.set({ connection: status });
        else this.set({ connection: status, status: 'connecting' });
      });
      this.syncTimer = setTimeout(() => {
        if (generation === this.generation && !this.snap.ready && this.snap.status !== 'mismatch') this.set({ status: 'error' });
      }, this.deps.syncTimeoutMs ?? 15_000);
    } else {
      awareness = new Awareness(session.doc);
    }
    awareness.setLocalStateField('user', { name: this.deps.displayName(), color: colorFor(session.doc.clientID) });
    const onAwareness = () => this.set({ participants: participantsFrom(awareness.getStates() as Map<number, Record<string, unknown>>), version: this.snap.version + 1 });
    awareness.on('change', onAwareness);
    const onUpdate = () => {
      this.set({ version: this.snap.version + 1 });
      this.scheduleFlush();
    };
    session.doc.on('update', onUpdate);
    // A second claim of a fresh room can win after this side's check: check again.
    const onMeta = () => {
      if (this.snap.ready || this.snap.status === 'connected' || this.snap.status === 'local-only') this.syncCheck(this.snap.status === 'local-only' ? 'local-only' : 'connected');
    };
    session.meta.observe(onMeta);
    this.detach = [() => awareness.off('change', onAwareness), () => session.doc.off('update', onUpdate), () => session.meta.unobserve(onMeta)];
    this.snap = { ...this.snap, awareness, participants: participantsFrom(awareness.getStates() as Map<number, Record<string, unknown>>) };
    if (!server) this.syncCheck('local-only');
    else this.set({});
    return roomId;
  }

  private syncCheck(status: 'connected' | 'local-only') {
    const session = this.snap.session;
    if (!session) return;
    if (this.syncTimer) clearTimeout(this.syncTimer);
    this.syncTimer = null;
    const key = projectKeyOf(this.liveRoot);
    if (session.claimProject(key) !== key) this.set({ status: 'mismatch', ready: false });
    else this.set({ status, ready: true });
  }

  private scheduleFlush() {
    if (this.flushTimer) clearTimeout(this.flushTimer);
    this.flushTimer = setTimeout(() => {
      this.flushTimer = null;
      this.flush().catch(() => {
        // Reported through failedPaths; a timer flush has no caller to tell.
      });
    }, this.deps.flushDelayMs ?? 1500);
  }

  /** Writes the shared files whose text changed since this participant last wrote them. */
  flush(): Promise<void> {
    const run = this.flushChain.then(() => this.flushNow());
    this.flushChain = run.catch(() => undefined);
    return run;
  }

  private async flushNow(): Promise<void> {
    const { session, ready } = this.snap;
    const root = this.liveRoot;
    const bridge = this.deps.bridge();
    const write = bridge?.writeSessionFile;
    if (!session || !root || !write || !ready) return;
    const generation = this.generation;
    const pending = Object.entries(session.snapshotFiles()).filter(([path, text]) => isShareablePath(path) && this.written.get(path) !== text);
    if (pending.length === 0) return;
    if (!this.safetySaved || (await this.overwritesUnshared(root, bridge, pending))) await this.saveSafetyVersion(root, bridge);
    const failed: string[] = [];
    const wrote: string[] = [];
    for (const [path, text] of pending) {
      if (generation !== this.generation) return;
      try {
        await write(root, path, text);
        this.remember(path, text);
        wrote.push(path);
      } catch {
        failed.push(path);
      }
    }
    if (generation !== this.generation) return;
    this.set({ failedPaths: failed });
    if (wrote.length) this.deps.onFlushed?.(wrote);
    if (failed.length) throw new Error(flushFailureMessage(failed.length));
  }

  /**
   * Whether a write would replace a file this session never wrote and whose text on disk is
   * not the shared one: work that was never shared, such as a file another participant
   * opened first while the two were apart.
   */
  private async overwritesUnshared(root: string, bridge: CollabBridge, pending: Array<[string, string]>): Promise<boolean> {
    const read = bridge.read;
    for (const [path, text] of pending) {
      if (this.written.has(path)) continue;
      if (!read) return true;
      try {
        if ((await read(root, path)) !== text) return true;
      } catch {
        // Not on disk yet: nothing of this participant's to keep.
      }
    }
    return false;
  }

  // The first write of a session can overwrite local work: keep it as a version first.
  private async saveSafetyVersion(root: string, bridge: CollabBridge) {
    this.safetySaved = true;
    try {
      await bridge.saveVersion?.(root, BEFORE_LIVE_SESSION);
      this.deps.onVersionSaved?.();
    } catch {
      // "No changes since the last version": the folder is already kept as it is.
    }
  }

  /**
   * Puts files changed on disk by something else into the shared texts. Only a file whose
   * disk text differs from what this participant last wrote counts (its own writes and
   * untouched files never replace newer shared text), and only that change is carried over.
   */
  injectDisk(): Promise<string[]> {
    // On the flush chain: the change event of a write can arrive before the write resolves,
    // and reading the disk then would take this participant's own text for a foreign change.
    const run = this.flushChain.then(() => this.injectNow());
    this.flushChain = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  private async injectNow(): Promise<string[]> {
    const { session, ready } = this.snap;
    const root = this.liveRoot;
    const read = this.deps.bridge()?.read;
    if (!session || !root || !read || !ready) return [];
    const injected: string[] = [];
    for (const path of Object.keys(session.snapshotFiles())) {
      const last = this.written.get(path);
      if (last === undefined || !isShareablePath(path)) continue;
      let disk: string;
      try {
        disk = await read(root, path);
      } catch {
        continue;
      }
      if (disk === last) continue;
      const base = this.baseFor(path, disk);
      this.remember(path, disk, true);
      if (session.injectExternal(path, disk, base)) injected.push(path);
    }
    return injected;
  }

  private remember(path: string, text: string, fromDisk = false) {
    this.written.set(path, text);
    // What was saved is where that buffer goes on from: older texts no longer count.
    const texts = fromDisk ? [] : (this.known.get(path) ?? []).filter((t) => t !== text);
    texts.push(text);
    this.known.set(path, texts.slice(-KNOWN_PER_PATH));
  }

  /**
   * The text a disk change is measured from. Normally the last write; but a buffer edited apart
   * from the shared text (the whole-manuscript view) and saved after co-authors' changes reached
   * the disk was loaded before them, and measured against the last write its save would take
   * their changes out again. An earlier known text is taken when the disk's change from it
   * leaves alone the stretch that changed since: the save then never saw that change.
   */
  private baseFor(path: string, disk: string): string {
    const last = this.written.get(path)!;
    const texts = this.known.get(path) ?? [];
    // Newest first: the nearer the text, the smaller and surer the stretch that changed since.
    for (let i = texts.length - 1; i >= 0; i--) {
      const text = texts[i];
      const since = changedRange(text, last);
      if (!since) continue;
      const own = changedRange(text, disk);
      if (!own) continue;
      // Strictly apart: one range per side is coarse, and ranges that touch may be one typing.
      if (own.endA < since.start || own.start > since.endA) return text;
    }
    return last;
  }

  /** Flushes when ready, then tears down. */
  async leave(): Promise<void> {
    if (this.flushTimer) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    if (this.snap.session && this.snap.ready) {
      try {
        await this.flush();
      } catch {
        // Leaving goes ahead; the failure was shown in the panel.
      }
    }
    this.teardown();
  }

  /** Drops everything without writing. */
  teardown(): void {
    this.generation++;
    if (this.flushTimer) clearTimeout(this.flushTimer);
    if (this.syncTimer) clearTimeout(this.syncTimer);
    this.flushTimer = this.syncTimer = null;
    this.detach.forEach((fn) => fn());
    this.detach = [];
    const { session, awareness } = this.snap;
    this.provider?.destroy();
    this.provider = null;
    awareness?.destroy();
    session?.destroy();
    this.written = new Map();
    this.known = new Map();
    this.liveRoot = null;
    if (this.snap !== OFF) this.set({ ...OFF, version: this.snap.version + 1 });
  }
}
