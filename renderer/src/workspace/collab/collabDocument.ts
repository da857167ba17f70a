// The shared document of a live session: every shared file's text, the project
// that claimed the room, comments anchored in the texts and named shared versions.
// This is the format every participant reads and writes.
import * as Y from 'yjs';

export interface CollabComment {
  id: string;
  path: string;
  author: string;
  color: string;
  text: string;
  createdAt: string;
  resolved: boolean;
  anchor: string;
}

export interface ListedComment extends CollabComment {
  /** Current offset of the anchor, or null when the anchored text is gone. */
  index: number | null;
}

export interface CollabLabel {
  id: string;
  name: string;
  author: string;
  at: string;
  files: Record<string, string>;
}

export const EXTERNAL_ORIGIN = 'kivo-external';
export const RESTORE_ORIGIN = 'kivo-restore';
export const MAX_LABELS = 30;
/** Edits of a dropped shared text carried into the one the room kept. */
export const MERGE_ORIGIN = 'kivo-merge';

// One counter per page for comment and label ids.
let idCounter = 0;

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const pad = (n: number) => String(n).padStart(2, '0');
function utcMinute(date: Date): string {
  return `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())} ${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}`;
}

interface ChangedRange {
  start: number;
  /** End of the changed range in the first text and in the second. */
  endA: number;
  endB: number;
}

const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/** The range between the common prefix and suffix of two texts; null when they are equal. */
export function changedRange(a: string, b: string): ChangedRange | null {
  if (a === b) return null;
  const max = Math.min(a.length, b.length);
  let start = 0;
  while (start < max && a.charCodeAt(start) === b.charCodeAt(start)) start++;
  let end = 0;
  while (end < max - start && a.charCodeAt(a.length - 1 - end) === b.charCodeAt(b.length - 1 - end)) end++;
  // Never split a surrogate pair.
  if (start > 0 && isHighSurrogate(a.charCodeAt(start - 1))) start--;
  if (end > 0 && isLowSurrogate(a.charCodeAt(a.length - end))) end--;
  return { start, endA: a.length - end, endB: b.length - end };
}

/**
 * Replaces `text`'s content with `next` by editing only the range between their common
 * prefix and suffix, so concurrent edits elsewhere in the text survive.
 */
export function replaceChangedRange(text: Y.Text, next: string): boolean {
  const range = changedRange(text.toString(), next);
  if (!range) return false;
  if (range.endA > range.start) text.delete(range.start, range.endA - range.start);
  const inserted = next.slice(range.start, range.endB);
  if (inserted) text.insert(range.start, inserted);
  return true;
}

/**
 * The shared text with the change another program made on disk (from `base`, the text
 * last written there, to `disk`) carried over. Shared edits outside that change are kept;
 * where both changed the same stretch, the disk's version of it wins.
 */
export function rebaseExternal(base: string, disk: string, shared: string): string {
  const d = changedRange(base, disk);
  if (!d) return shared;
  const p = changedRange(base, shared);
  if (!p) return disk;
  const ds = shared.length - base.length;
  if (d.endA <= p.start) return shared.slice(0, d.start) + disk.slice(d.start, d.endB) + shared.slice(d.endA);
  if (d.start >= p.endA) return shared.slice(0, d.start + ds) + disk.slice(d.start, d.endB) + shared.slice(d.endA + ds);
  const from = Math.min(d.start, p.start);
  const to = Math.max(d.endA, p.endA);
  return shared.slice(0, from) + disk.slice(from, to + disk.length - base.length) + shared.slice(to + ds);
}

/**
 * `winner` with the change from `base` to `lost` carried over, never dropping what either
 * side typed: where both changed the same stretch, the lost change goes after the winner's.
 */
export function mergeLost(base: string, lost: string, winner: string): string {
  const d = changedRange(base, lost);
  if (!d) return winner;
  const p = changedRange(base, winner);
  if (!p) return lost;
  const ds = winner.length - base.length;
  const inserted = lost.slice(d.start, d.endB);
  if (d.start >= p.endA) return winner.slice(0, d.start + ds) + inserted + winner.slice(d.endA + ds);
  if (d.endA <= p.start) return winner.slice(0, d.start) + inserted + winner.slice(d.endA);
  return winner.slice(0, p.endB) + inserted + winner.slice(p.endB);
}

/** The text a deleted shared text held just before `transaction` deleted it. */
function textBefore(text: Y.Text, transaction: Y.Transaction): string {
  let out = '';
  for (let item = text._start; item; item = item.right) {
    if (!(item.content instanceof Y.ContentString)) continue;
    if (!item.deleted || Y.isDeleted(transaction.deleteSet, item.id)) out += item.content.str;
  }
  return out;
}

export class CollabDocument {
  readonly doc: Y.Doc;
  readonly files: Y.Map<Y.Text>;
  readonly meta: Y.Map<string>;
  readonly commentsMap: Y.Map<CollabComment>;
  readonly labelsArray: Y.Array<CollabLabel>;

  constructor(doc: Y.Doc = new Y.Doc()) {
    this.doc = doc;
    this.files = doc.getMap<Y.Text>('files');
    this.meta = doc.getMap<string>('meta');
    this.commentsMap = doc.getMap<CollabComment>('comments');
    this.labelsArray = doc.getArray<CollabLabel>('labels');
    this.files.observe(this.keepLostTexts);
  }

  // What each shared text this participant created started from, to tell its edits apart.
  private readonly seeds = new WeakMap<Y.Text, string>();

  /**
   * Two participants who open a path while apart each create a shared text for it; when they
   * meet, the map keeps one and drops the other with everything typed into it. The creator of
   * the dropped text carries its edits into the kept one, so no one else repeats them.
   */
  private readonly keepLostTexts = (event: Y.YMapEvent<Y.Text>, transaction: Y.Transaction) => {
    if (transaction.local) return;
    const merges: Array<{ path: string; base: string; lost: string }> = [];
    for (const [path, change] of event.changes.keys) {
      const old = change.oldValue as unknown;
      if (change.action !== 'update' || !(old instanceof Y.Text) || old._item?.id.client !== this.doc.clientID) continue;
      const lost = textBefore(old, transaction);
      const base = this.seeds.get(old) ?? '';
      if (lost !== base) merges.push({ path, base, lost });
    }
    if (merges.length === 0) return;
    this.doc.transact(() => {
      for (const { path, base, lost } of merges) {
        const winner = this.getText(path);
        if (winner) replaceChangedRange(winner, mergeLost(base, lost, winner.toString()));
      }
    }, MERGE_ORIGIN);
  };

  private nextId(kind: 'comment' | 'label'): string {
    idCounter += 1;
    return `${kind}-${Date.now().toString(36)}-${this.doc.clientID.toString(36)}-${idCounter.toString(36)}`;
  }

  get projectKey(): string | undefined {
    const key = this.meta.get('projectKey');
    return typeof key === 'string' ? key : undefined;
  }

  /** The stored key when one is set; otherwise stores `key` and returns it. */
  claimProject(key: string): string {
    const stored = this.projectKey;
    if (stored) return stored;
    this.meta.set('projectKey', key);
    return key;
  }

  getText(path: string): Y.Text | undefined {
    const text = this.files.get(path);
    return text instanceof Y.Text ? text : undefined;
  }

  openFile(path: string, initial: string): Y.Text {
    let text = this.getText(path);
    if (text) return text;
    this.doc.transact(() => {
      text = this.getText(path);
      if (text) return;
      text = new Y.Text();
      this.seeds.set(text, initial);
      this.files.set(path, text);
      if (initial) text.insert(0, initial);
    });
    return text!;
  }

  /**
   * Puts disk text into a shared file, changing only the range that differs. Given `base`
   * (what this participant last wrote there), only the disk's own change is carried over.
   */
  injectExternal(path: string, next: string, base?: string): boolean {
    let changed = false;
    this.doc.transact(() => {
      const text = this.openFile(path, '');
      changed = replaceChangedRange(text, base === undefined ? next : rebaseExternal(base, next, text.toString()));
    }, EXTERNAL_ORIGIN);
    return changed;
  }

  snapshotFiles(): Record<string, string> {
    const out: Record<string, string> = {};
    this.files.forEach((text, path) => {
      if (text instanceof Y.Text) out[path] = text.toString();
    });
    return out;
  }

  addLabel(name: string, author: string): CollabLabel {
    const trimmed = name.trim();
    const label: CollabLabel = {
      id: this.nextId('label'),
      name: trimmed || `Version ${utcMinute(new Date())}`,
      author,
      at: new Date().toISOString(),
      files: this.snapshotFiles(),
    };
    this.doc.transact(() => {
      this.labelsArray.push([label]);
      const extra = this.labelsArray.length - MAX_LABELS;
      if (extra > 0) this.labelsArray.delete(0, extra);
    });
    return label;
  }

  /** Oldest first; labels added by two peers at once can exceed the cap until the next add trims it. */
  listLabels(): CollabLabel[] {
    return this.labelsArray.toArray().slice(-MAX_LABELS);
  }

  restoreLabel(id: string, author = 'Anonymous'): boolean {
    const label = this.listLabels().find((l) => l.id === id);
    if (!label) return false;
    this.addLabel(`Before restore — ${label.name}`, author);
    this.doc.transact(() => {
      for (const [path, content] of Object.entries(label.files)) replaceChangedRange(this.openFile(path, ''), content);
    }, RESTORE_ORIGIN);
    return true;
  }

  addComment(path: string, offset: number, text: string, author: string, color: string): CollabComment | undefined {
    const shared = this.getText(path);
    const body = text.trim();
    if (!shared || !body) return undefined;
    const at = Math.max(0, Math.min(offset, shared.length));
    const anchor = toBase64(Y.encodeRelativePosition(Y.createRelativePositionFromTypeIndex(shared, at)));
    const comment: CollabComment = {
      id: this.nextId('comment'),
      path,
      author,
      color,
      text: body,
      createdAt: new Date().toISOString(),
      resolved: false,
      anchor,
    };
    this.commentsMap.set(comment.id, comment);
    return comment;
  }

  private anchorIndex(comment: CollabComment): number | null {
    try {
      const rel = Y.decodeRelativePosition(fromBase64(comment.anchor));
      const abs = Y.createAbsolutePositionFromRelativePosition(rel, this.doc);
      if (!abs || abs.type !== this.getText(comment.path)) return null;
      // An anchor whose character was deleted resolves to its neighbour: report it orphaned.
      if (rel.item && isDeleted(this.doc, rel.item)) return null;
      return abs.index;
    } catch {
      return null;
    }
  }

  listComments(path?: string): ListedComment[] {
    const out: ListedComment[] = [];
    this.commentsMap.forEach((comment) => {
      if (path === undefined || comment.path === path) out.push({ ...comment, index: this.anchorIndex(comment) });
    });
    return out.sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
  }

  setResolved(id: string, resolved: boolean): void {
    const comment = this.commentsMap.get(id);
    if (comment) this.commentsMap.set(id, { ...comment, resolved });
  }

  removeComment(id: string): void {
    if (this.commentsMap.has(id)) this.commentsMap.delete(id);
  }

  destroy(): void {
    this.doc.destroy();
  }
}

function isDeleted(doc: Y.Doc, id: Y.ID): boolean {
  const structs = doc.store.clients.get(id.client);
  if (!structs) return true;
  const item = structs.find((s) => s.id.clock <= id.clock && id.clock < s.id.clock + s.length);
  return !item || item.deleted;
}
