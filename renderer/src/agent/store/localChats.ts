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
      if (write(convKey(scope, id), JSON.stringify(messages))) {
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

export function loadLocal(scope: string, id: string): ChatMessage[] {
  return validMessages(parse(readStored(convKey(scope, id)))).map((m) => ({ ...rebuildTimeline(m), restored: true }));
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

/** Deletes stored conversations of this scope that the index no longer lists. */
function prune(scope: string, keep: Set<string>): void {
  const s = storage();
  if (!s) return;
  const head = convPrefix(scope);
  try {
    for (let i = s.length - 1; i >= 0; i--) {
      const key = s.key(i);
      if (key === null || !key.startsWith(head)) continue;
      const rest = key.slice(head.length);
      // Only "<prefix><local id>": a longer scope that merely starts with this one (a root
      // path holding ".conv.") is another scope's business.
      if (rest === '' || rest.includes('.')) continue;
      if (!keep.has(rest)) s.removeItem(key);
    }
  } catch (error) {
    // Nothing more to prune now; the next save tries again.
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
  if (!write(convKey(scope, id), JSON.stringify(messages.slice(-STORED_MESSAGES).map(strip)))) return false;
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
    removeStored(convKey(scope, id));
    return false;
  }
  prune(scope, new Set(next.map((e) => e.id)));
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
  removeStored(convKey(scope, id));
  writeIndex(
    scope,
    readIndex(scope).filter((e) => e.id !== id),
  );
}

export function hasLocal(scope: string, id: string): boolean {
  return readIndex(scope).some((e) => e.id === id);
}
