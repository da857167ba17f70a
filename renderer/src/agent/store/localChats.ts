// The page's own copy of each chat scope's recent conversations, in local storage.
import { readStored, removeStored } from '../../bridge/storage';
import type { ChatMessage, TurnTimelineItem } from '../turns/types';

export const INDEX_LIMIT = 30;
export const STORED_MESSAGES = 50;
export const NEW_CONVERSATION_TITLE = 'New conversation';

export interface ChatIndexEntry {
  id: string;
  title: string;
  updatedAt: number;
  messageCount: number;
  titleCustom?: boolean;
  /** Turns the engine had been sent when the copy was saved (its transcript's user messages). */
  turns?: number;
  /** The copy was saved while a turn ran: that turn's answer is not in it. */
  running?: boolean;
  /** The title has not reached the engine yet (it was away): it is sent once the engine is back. */
  titleUnsent?: boolean;
}

export interface SaveOptions {
  turns?: number;
  running?: boolean;
}

const prefix = (scope: string) => `kivo.chat.v2.${scope}`;
const indexKey = (scope: string) => `${prefix(scope)}.index`;
const convPrefix = (scope: string) => `${prefix(scope)}.conv.`;
const convKey = (scope: string, id: string) => `${convPrefix(scope)}${id}`;
const oldKey = (scope: string) => `kivo.chat.v1.${scope}`;
/** A stored message of a conversation: its key is the conversation's key and ".m" with a number. */
const messageKey = (conversationKey: string, key: string) => `${conversationKey}.${key}`;
const MESSAGE_KEY = /^m\d+$/;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** A write that reports whether it happened; a full or missing storage loses it. */
function write(key: string, value: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch (error) {
    console.warn(`local storage refused ${key} (${value.length} characters):`, error);
    return false;
  }
}

function parse(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function readIndex(scope: string): ChatIndexEntry[] {
  const value = parse(readStored(indexKey(scope)));
  if (!Array.isArray(value)) return [];
  return value
    .filter((e): e is Record<string, unknown> => isObj(e) && typeof e.id === 'string' && typeof e.title === 'string')
    .map((e) => {
      const entry: ChatIndexEntry = {
        id: e.id as string,
        title: e.title as string,
        updatedAt: typeof e.updatedAt === 'number' ? e.updatedAt : 0,
        messageCount: typeof e.messageCount === 'number' ? e.messageCount : 0,
      };
      if (e.titleCustom === true) entry.titleCustom = true;
      if (typeof e.turns === 'number' && Number.isInteger(e.turns) && e.turns >= 0) entry.turns = e.turns;
      if (e.running === true) entry.running = true;
      if (e.titleUnsent === true) entry.titleUnsent = true;
      return entry;
    });
}

function writeIndex(scope: string, entries: ChatIndexEntry[]): boolean {
  return write(indexKey(scope), JSON.stringify(entries.slice(0, INDEX_LIMIT)));
}

const validMessages = (value: unknown): ChatMessage[] =>
  Array.isArray(value) ? value.filter((m): m is ChatMessage => isObj(m) && typeof m.id === 'string' && typeof m.text === 'string') : [];

/** A text as a title: white space collapsed, at most 60 characters. */
export function titleFromText(text: string): string {
  const t = text.replace(/\s+/g, ' ').trim();
  if (t === '') return NEW_CONVERSATION_TITLE;
  return t.length > 60 ? `${t.slice(0, 57).replace(/\s+$/, '')}…` : t;
}

export function titleFromMessages(messages: ChatMessage[]): string {
  const first = messages.find((m) => m.role === 'user' && m.text.trim() !== '') ?? messages.find((m) => m.text.trim() !== '');
  return titleFromText(first?.text ?? '');
}

function migrate(scope: string): void {
  const old = readStored(oldKey(scope));
  if (old === null) return;
  if (readIndex(scope).length === 0) {
    const messages = validMessages(parse(old));
    if (messages.length > 0) {
      const id = crypto.randomUUID();
      if (storeMessages(convKey(scope, id), messages, null, asIs) !== null) {
        writeIndex(scope, [{ id, title: titleFromMessages(messages), updatedAt: Date.now(), messageCount: messages.length }]);
      }
    }
  }
  removeStored(oldKey(scope));
}

export function listLocal(scope: string): ChatIndexEntry[] {
  migrate(scope);
  return readIndex(scope).filter((e) => e.messageCount !== 0);
}

/**
 * A stored message's text runs: the timeline keeps only each run's length, since the runs
 * together are the message's text (storing both would keep every answer twice). Activity items
 * go, as the activities themselves are not stored.
 */
type StoredRun = { kind: 'text'; id: string; at?: number; length: number };

function rebuildTimeline(m: ChatMessage): ChatMessage {
  const runs = (m as { timeline?: unknown }).timeline;
  const { timeline: _t, ...rest } = m;
  if (!Array.isArray(runs)) return rest;
  const timeline: TurnTimelineItem[] = [];
  let at = 0;
  for (const r of runs as unknown[]) {
    if (!isObj(r) || r.kind !== 'text' || typeof r.id !== 'string' || typeof r.length !== 'number' || r.length < 0) return rest;
    const item: TurnTimelineItem = { kind: 'text', id: r.id, text: m.text.slice(at, at + r.length) };
    if (typeof r.at === 'number') item.at = r.at;
    timeline.push(item);
    at += r.length;
  }
  return at === m.text.length ? { ...rest, timeline } : rest;
}

/**
 * A conversation's stored messages in order. An older copy kept them all as one list under the
 * conversation's key: it is read as it is, and stored again message by message.
 */
export function loadLocal(scope: string, id: string): ChatMessage[] {
  const key = convKey(scope, id);
  const value = parse(readStored(key));
  if (Array.isArray(value)) {
    const messages = validMessages(value);
    const restored = messages.map(restore);
    // Refused (storage full): the list stays, and still loads.
    const manifest = messages.length > 0 ? storeMessages(key, messages, null, asIs) : null;
    if (manifest) manifest.keys.forEach((k, i) => stored.set(restored[i], { conversation: key, key: k }));
    return restored;
  }
  const manifest = asManifest(value);
  if (!manifest) return [];
  const out: ChatMessage[] = [];
  for (const k of manifest.keys) {
    const [m] = validMessages([parse(readStored(messageKey(key, k)))]);
    if (!m) continue;
    const message = restore(m);
    stored.set(message, { conversation: key, key: k });
    out.push(message);
  }
  return out;
}

const restore = (m: ChatMessage): ChatMessage => ({ ...rebuildTimeline(m), restored: true });
/** Messages of an older copy are stored as they were read. */
const asIs = (m: ChatMessage): unknown => m;

/** What a conversation's key holds: its stored messages' keys in order, and the next key's number. */
interface Manifest {
  keys: string[];
  next: number;
}

function asManifest(value: unknown): Manifest | null {
  if (!isObj(value) || !Array.isArray(value.keys)) return null;
  const keys = value.keys.filter((k): k is string => typeof k === 'string' && MESSAGE_KEY.test(k));
  const highest = keys.reduce((n, k) => Math.max(n, Number(k.slice(1)) + 1), 0);
  const next = typeof value.next === 'number' && Number.isInteger(value.next) && value.next >= highest ? value.next : highest;
  return { keys, next };
}

/**
 * Which key each message object was stored under. Messages are never changed in place (a turn
 * makes a new object of the message it changes), so an object already stored under a key its
 * conversation still lists needs no write: a turn writes its question and its answer, not the
 * whole conversation again.
 */
const stored = new WeakMap<ChatMessage, { conversation: string; key: string }>();

/**
 * Stores a conversation's messages, writing only those not stored yet, then the list of their
 * keys, then removes the keys no longer listed. Nothing of an earlier copy changes until its list
 * is replaced, so a refused write leaves that copy whole. `form` gives what is stored of a
 * message. The new list, or null when refused.
 */
function storeMessages(conversationKey: string, messages: ChatMessage[], before: Manifest | null, form: (m: ChatMessage) => unknown = strip): Manifest | null {
  const listed = new Set(before?.keys ?? []);
  let next = before?.next ?? 0;
  const keys: string[] = [];
  const written: Array<[ChatMessage, string]> = [];
  const undo = () => {
    for (const [, k] of written) removeStored(messageKey(conversationKey, k));
  };
  for (const m of messages) {
    const known = stored.get(m);
    if (known && known.conversation === conversationKey && listed.has(known.key)) {
      keys.push(known.key);
      continue;
    }
    const k = `m${next++}`;
    if (!write(messageKey(conversationKey, k), JSON.stringify(form(m)))) {
      undo();
      return null;
    }
    written.push([m, k]);
    keys.push(k);
  }
  const manifest: Manifest = { keys, next };
  if (!write(conversationKey, JSON.stringify(manifest))) {
    undo();
    return null;
  }
  for (const [m, k] of written) stored.set(m, { conversation: conversationKey, key: k });
  const kept = new Set(keys);
  for (const k of listed) if (!kept.has(k)) removeStored(messageKey(conversationKey, k));
  return manifest;
}

/** Removes a conversation's stored messages and their list. */
function removeMessages(conversationKey: string): void {
  const manifest = asManifest(parse(readStored(conversationKey)));
  for (const k of manifest?.keys ?? []) removeStored(messageKey(conversationKey, k));
  removeStored(conversationKey);
}

export function localEntry(scope: string, id: string): ChatIndexEntry | undefined {
  return readIndex(scope).find((e) => e.id === id);
}

function strip(m: ChatMessage): ChatMessage {
  const { activities: _a, restored: _r, timeline, ...rest } = m;
  const runs: StoredRun[] = [];
  for (const item of timeline ?? []) {
    if (item.kind !== 'text') continue;
    const run: StoredRun = { kind: 'text', id: item.id, length: item.text.length };
    if (item.at !== undefined) run.at = item.at;
    runs.push(run);
  }
  // One run is the whole text: nothing to keep.
  return runs.length > 1 ? ({ ...rest, timeline: runs } as unknown as ChatMessage) : rest;
}

/**
 * Deletes stored conversations of this scope that the index no longer lists, with their
 * messages, and messages of the saved conversation that its list no longer holds (left by a
 * page that went away in the middle of a save).
 */
function prune(scope: string, keep: Set<string>, saved: { id: string; keys: Set<string> }): void {
  const s = storage();
  if (!s) return;
  const head = convPrefix(scope);
  const gone: string[] = [];
  try {
    // Keys are read first and removed after: removing shifts the positions of later keys.
    for (let i = 0; i < s.length; i++) {
      const key = s.key(i);
      if (key === null || !key.startsWith(head)) continue;
      // Only "<prefix><local id>" and "<prefix><local id>.m<n>": a longer scope that merely
      // starts with this one (a root path holding ".conv.") is another scope's business.
      const match = /^([^.]+)(?:\.(m\d+))?$/.exec(key.slice(head.length));
      if (!match) continue;
      const [, id, message] = match;
      if (!keep.has(id) || (message !== undefined && id === saved.id && !saved.keys.has(message))) gone.push(key);
    }
    for (const key of gone) s.removeItem(key);
  } catch (error) {
    console.warn('could not clear old chats from local storage:', error);
  }
}

/**
 * Saves a conversation's last messages and puts it first in the index. False when storage
 * refused the messages: the earlier copy and its index entry then stay as they were, so the
 * copy reads as behind the engine's transcript (fewer turns) and is passed over at load.
 */
export function saveLocal(scope: string, id: string, messages: ChatMessage[], options: SaveOptions = {}): boolean {
  if (messages.length === 0) return true;
  const key = convKey(scope, id);
  const manifest = storeMessages(key, messages.slice(-STORED_MESSAGES), asManifest(parse(readStored(key))));
  if (!manifest) return false;
  const index = readIndex(scope);
  const existing = index.find((e) => e.id === id);
  const entry: ChatIndexEntry = {
    id,
    title: existing?.titleCustom ? existing.title : titleFromMessages(messages),
    updatedAt: Date.now(),
    messageCount: messages.length,
  };
  if (existing?.titleCustom) entry.titleCustom = true;
  if (existing?.titleUnsent) entry.titleUnsent = true;
  if (options.turns !== undefined) entry.turns = options.turns;
  if (options.running) entry.running = true;
  const next = [entry, ...index.filter((e) => e.id !== id)].slice(0, INDEX_LIMIT);
  if (!writeIndex(scope, next)) {
    // Messages without their entry would be taken for the older copy: let them go.
    removeMessages(key);
    return false;
  }
  prune(scope, new Set(next.map((e) => e.id)), { id, keys: new Set(manifest.keys) });
  return true;
}

export function renameLocal(scope: string, id: string, title: string): void {
  const t = title.trim();
  const index = readIndex(scope);
  const entry = index.find((e) => e.id === id);
  if (t === '' || !entry) return;
  entry.title = t;
  entry.titleCustom = true;
  writeIndex(scope, index);
}

export function autoTitleLocal(scope: string, id: string, title: string): void {
  const t = title.trim();
  const index = readIndex(scope);
  const entry = index.find((e) => e.id === id);
  if (t === '' || !entry || entry.titleCustom) return;
  entry.title = t;
  entry.updatedAt = Date.now();
  writeIndex(scope, [entry, ...index.filter((e) => e.id !== id)]);
}

/** Notes whether the entry's title still has to reach the engine. */
export function markTitleUnsent(scope: string, id: string, unsent: boolean): void {
  const index = readIndex(scope);
  const entry = index.find((e) => e.id === id);
  if (!entry || (entry.titleUnsent === true) === unsent) return;
  if (unsent) entry.titleUnsent = true;
  else delete entry.titleUnsent;
  writeIndex(scope, index);
}

export function deleteLocal(scope: string, id: string): void {
  removeMessages(convKey(scope, id));
  writeIndex(
    scope,
    readIndex(scope).filter((e) => e.id !== id),
  );
}

export function hasLocal(scope: string, id: string): boolean {
  return readIndex(scope).some((e) => e.id === id);
}
