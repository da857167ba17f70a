// The conversations of one chat scope as the history list shows them, with loading, saving,
// titling and deleting.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useEngineStatus } from '../../bridge/engine/EngineProvider';
import { oskel } from '../../bridge/oskel';
import { EngineReplyError, type AgentClient } from '../client/agentClient';
import type { AgentProviderId } from '../providers';
import { hydrateConversation, replaceRestored, turnCount } from '../turns/conversationStore';
import { renderWithStream, whenEngineHasTurn } from '../turns/controller';
import { newId } from '../turns/TurnBuilder';
import type { ChatMessage } from '../turns/types';
import { afterPaint } from './afterPaint';
import { autoTitleLocal, deleteLocal, hasLocal, listLocal, loadLocal, localEntry, markTitleUnsent, readIndex, renameLocal, saveLocal, titleFromText, type ChatIndexEntry } from './localChats';
import { transcriptToMessages } from './load';
import { generateTitle, type TitleRun } from './titles';

export const NEW_CHAT_TITLE = 'New chat';

export interface ChatHistoryItem {
  id: string;
  title: string;
  updatedAt: number;
  messageCount: number;
  titleCustom?: boolean;
}

export type HistorySource = 'agent' | 'local';

export const engineConversationId = (scope: string, localId: string) => `chat-${scope}-${localId}`;

const agent = (): Partial<AgentClient> | undefined => oskel()?.agent as Partial<AgentClient> | undefined;

const fromIndex = (e: ChatIndexEntry): ChatHistoryItem => {
  const item: ChatHistoryItem = { id: e.id, title: e.title, updatedAt: e.updatedAt, messageCount: e.messageCount };
  if (e.titleCustom) item.titleCustom = true;
  return item;
};

/** The scope's list: the engine's conversations of this scope when it has any, else the local index. */
export async function listHistory(scope: string): Promise<{ items: ChatHistoryItem[]; source: HistorySource }> {
  const local = () => listLocal(scope).map(fromIndex);
  const list = agent()?.listConversations;
  if (!list) return { items: local(), source: 'local' };
  try {
    const conversations = await list();
    const prefix = `chat-${scope}-`;
    const items = (Array.isArray(conversations) ? conversations : [])
      .filter((c) => typeof c?.id === 'string' && c.id.startsWith(prefix))
      .map((c) => {
        const item: ChatHistoryItem = { id: c.id.slice(prefix.length), title: c.title || NEW_CHAT_TITLE, updatedAt: c.updatedAt, messageCount: 1 };
        if (c.titleCustom) item.titleCustom = true;
        return item;
      });
    if (items.length > 0) return { items: await sendUnsentTitles(scope, items), source: 'agent' };
    const fallback = local();
    return fallback.length > 0 ? { items: fallback, source: 'local' } : { items: [], source: 'agent' };
  } catch {
    return { items: local(), source: 'local' };
  }
}

/**
 * Sends the engine the titles it missed while it was away, for the conversations it lists, and
 * lists them with those titles. One that still does not get through stays marked for next time.
 */
export async function sendUnsentTitles(scope: string, items: ChatHistoryItem[]): Promise<ChatHistoryItem[]> {
  const set = agent()?.setConversationTitle;
  const unsent = new Map(readIndex(scope).filter((e) => e.titleUnsent).map((e) => [e.id, e]));
  if (!set || unsent.size === 0) return items;
  return Promise.all(
    items.map(async (item) => {
      const entry = unsent.get(item.id);
      if (!entry) return item;
      const engineId = engineConversationId(scope, item.id);
      try {
        await set(engineId, entry.title, entry.titleCustom === true);
      } catch (error) {
        console.warn(`the engine did not take the title of ${engineId}; it is sent again at the next listing:`, error);
        return item;
      }
      markTitleUnsent(scope, item.id, false);
      const { titleCustom: _c, ...rest } = item;
      return entry.titleCustom ? { ...rest, title: entry.title, titleCustom: true } : { ...rest, title: entry.title };
    }),
  );
}

export function filterHistory(items: ChatHistoryItem[], query: string): ChatHistoryItem[] {
  const q = query.trim().toLowerCase();
  return q === '' ? items : items.filter((i) => i.title.toLowerCase().includes(q));
}

export const TRANSCRIPT_RETRY_MS = 500;
export const TRANSCRIPT_TRIES = 20;

/** A copy saved while a turn ran ends with that turn's answer cut off. */
function withCutAnswer(messages: ChatMessage[]): ChatMessage[] {
  return [...messages, { id: newId(), role: 'assistant', text: '', restored: true, cut: true }];
}

const userTurns = (messages: ChatMessage[]) => messages.filter((m) => m.role === 'user').length;

/**
 * Loads a conversation into the turn model from the newer of its two copies. The local copy
 * shows at once; the engine's transcript replaces it when it holds more turns, or as many when
 * the local copy was saved while a turn ran (the engine then has that turn's partial answer).
 * An engine that has not yet recorded a turn the page was running when it went away is asked
 * again for a while.
 */
export function loadConversationInto(scope: string, localId: string, timing = { retryMs: TRANSCRIPT_RETRY_MS, tries: TRANSCRIPT_TRIES }): () => void {
  const engineId = engineConversationId(scope, localId);
  const entry = localEntry(scope, localId);
  const stored = loadLocal(scope, localId);
  const running = entry?.running === true && stored.length > 0;
  const local = running ? withCutAnswer(stored) : stored;
  const localTurns = entry?.turns ?? userTurns(stored);
  const shown = local.length > 0 && hydrateConversation(engineId, local, localTurns) ? local : null;
  const load = agent()?.loadConversation;
  if (!load || (local.length > 0 && shown === null)) return () => {};
  let stale = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const ask = (triesLeft: number) => {
    load(engineId).then(
      (transcript) => {
        if (stale) return;
        const messages = transcriptToMessages(transcript);
        const turns = userTurns(messages);
        const newer = turns > localTurns || (turns === localTurns && (running || shown === null));
        if (newer) {
          replaceRestored(engineId, shown, messages, turns);
          return;
        }
        // The engine has not recorded the turn the page was running yet: it will once it sees the page gone.
        if (running && triesLeft > 1) timer = setTimeout(() => ask(triesLeft - 1), timing.retryMs);
      },
      (error: unknown) => {
        // A conversation the engine never had (a new chat) is no failure.
        if (stale || (error instanceof EngineReplyError && error.status === 404)) return;
        console.warn(`could not load the engine's transcript of ${engineId}:`, error);
      },
    );
  };
  ask(timing.tries);
  return () => {
    stale = true;
    clearTimeout(timer);
  };
}

const firstText = (messages: ChatMessage[], role: 'user' | 'assistant') => messages.find((m) => m.role === role && m.text.trim() !== '')?.text;

interface HistoryOptions {
  scope: string;
  localId: string;
  setLocalId: (id: string) => void;
  messages: ChatMessage[];
  streaming: boolean;
  /** When the running turn started (null while none runs). */
  startedAt: number | null;
  provider: AgentProviderId;
  model: string | undefined;
  /** Tells the user that the local copy could not be saved. */
  onSaveFailed?: () => void;
}

export const SAVE_FAILED_TEXT = 'This chat could not be saved on this device (local storage refused it); its history will be read back from the engine.';

export function useChatHistory({ scope, localId, setLocalId, messages, streaming, startedAt, provider, model, onSaveFailed }: HistoryOptions) {
  const [items, setItems] = useState<ChatHistoryItem[]>([]);
  const [source, setSource] = useState<HistorySource>('local');
  const [query, setQuery] = useState('');
  const live = useRef({ scope, localId, messages, streaming, source, items, provider, model });
  live.current = { scope, localId, messages, streaming, source, items, provider, model };
  const titled = useRef(new Set<string>());
  const titleRuns = useRef(new Set<TitleRun>());
  const savedRunning = useRef<string | null>(null);
  const saveFailedTold = useRef(new Set<string>());
  const saveFailed = useRef(onSaveFailed);
  saveFailed.current = onSaveFailed;
  const saveCopy = useCallback((s: string, id: string, list: ChatMessage[], running: boolean) => {
    const ok = saveLocal(s, id, list, { turns: turnCount(engineConversationId(s, id)), running });
    const key = `${s}\n${id}`;
    if (ok) {
      saveFailedTold.current.delete(key);
    } else if (!saveFailedTold.current.has(key)) {
      saveFailedTold.current.add(key);
      saveFailed.current?.();
    }
  }, []);

  const listsRead = useRef(0);
  const listShown = useRef(0);
  const refresh = useCallback(async () => {
    const s = live.current.scope;
    const result = await listHistory(s);
    if (live.current.scope !== s) return result;
    const n = ++listsRead.current;
    const show = () => {
      // A list held for a frame never replaces one read after it.
      if (n < listShown.current) return;
      listShown.current = n;
      setItems(result.items);
      setSource(result.source);
    };
    if (live.current.streaming) renderWithStream(show);
    else show();
    live.current.items = result.items;
    live.current.source = result.source;
    return result;
  }, []);

  const rereadLocal = useCallback(() => {
    const fresh = listLocal(live.current.scope).map(fromIndex);
    setItems(fresh);
    live.current.items = fresh;
    return fresh;
  }, []);

  const setTitle = useCallback(
    async (id: string, raw: string, custom: boolean) => {
      // A blank title changes nothing, here or on the engine.
      const title = raw.trim();
      if (title === '') return;
      const s = live.current.scope;
      const local = localEntry(s, id);
      // A draft never replaces a title the chat was given, here or on the engine: the engine
      // gets the given one instead if it missed it.
      if (!custom && local?.titleCustom) {
        if (local.titleUnsent) await refresh();
        return;
      }
      if (local) {
        if (custom) renameLocal(s, id, title);
        else autoTitleLocal(s, id, title);
        markTitleUnsent(s, id, true);
      }
      const set = agent()?.setConversationTitle;
      if (!set) {
        rereadLocal();
        return;
      }
      try {
        await set(engineConversationId(s, id), title, custom);
        if (local) markTitleUnsent(s, id, false);
      } catch (error) {
        console.warn(`the engine did not take the title of ${engineConversationId(s, id)}; it is sent again once the engine lists the chat:`, error);
      }
      await refresh();
    },
    [refresh, rereadLocal],
  );

  // The engine back after being away: listing again sends it the titles it missed.
  const engineStatus = useEngineStatus();
  const wasReady = useRef(engineStatus === 'ready');
  useEffect(() => {
    const ready = engineStatus === 'ready';
    if (ready && !wasReady.current) void refresh();
    wasReady.current = ready;
  }, [engineStatus, refresh]);

  // Mounting, or another scope: list, and show the newest conversation when nothing is shown.
  useEffect(() => {
    let stale = false;
    void refresh().then((result) => {
      if (stale) return;
      const { messages: m, streaming: st } = live.current;
      if (m.length === 0 && !st && result.items.length > 0) setLocalId(result.items[0].id);
    });
    return () => {
      stale = true;
    };
  }, [scope, refresh, setLocalId]);

  // A title turn still running when the panel goes is given up, and its stream let go.
  useEffect(() => {
    const runs = titleRuns.current;
    return () => {
      for (const run of runs) run.abandon();
      runs.clear();
    };
  }, []);

  // A turn that starts is saved with its question at once: should the page go away before it
  // ends, the next load knows that a turn ran and takes the engine's record of it.
  useEffect(() => {
    if (!streaming || startedAt === null || messages.length === 0) return;
    const key = `${scope}\n${localId}\n${startedAt}`;
    if (savedRunning.current === key) return;
    savedRunning.current = key;
    saveCopy(scope, localId, messages, true);
    if (live.current.source === 'local') rereadLocal();
  }, [messages, streaming, startedAt, scope, localId, saveCopy, rereadLocal]);

  useEffect(() => {
    if (streaming || messages.length === 0 || messages.every((m) => m.restored)) return;
    const s = scope;
    const id = localId;
    let stale = false;
    const titleAfterSave = async () => {
      const result = await refresh();
      if (stale) return;
      const item = result.items.find((i) => i.id === id);
      const userText = firstText(messages, 'user');
      if (userText !== undefined && item && !item.titleCustom && item.title === NEW_CHAT_TITLE) await setTitle(id, titleFromText(userText), false);
      const assistantText = firstText(messages, 'assistant');
      const key = `${s}\n${id}`;
      if (messages.some((m) => m.restored) || titled.current.has(key) || userText === undefined || assistantText === undefined) return;
      const current = live.current.items.find((i) => i.id === id);
      if (current?.titleCustom) return;
      titled.current.add(key);
      const run = generateTitle(live.current.provider, live.current.model, userText, assistantText);
      titleRuns.current.add(run);
      const title = await run.result;
      titleRuns.current.delete(run);
      if (title !== undefined) await setTitle(id, title, true);
    };
    // After the frames that show the turn's end; at once should the chat change before that
    // (a next turn's copy, saved when it starts, then comes after this one).
    const save = afterPaint(() => {
      saveCopy(s, id, messages, false);
      if (live.current.source === 'local') rereadLocal();
      void titleAfterSave();
    });
    return () => {
      stale = true;
      save();
    };
  }, [messages, streaming, scope, localId, refresh, rereadLocal, setTitle, saveCopy]);

  /**
   * The first prompt as the draft title, given once the turn it starts has reached the engine:
   * before that the engine does not know the conversation and refuses its title.
   */
  const markDraftTitle = useCallback(
    (prompt: string) => {
      const t = prompt.trim();
      const { scope: s, localId: id, messages: m } = live.current;
      if (t === '' || m.some((msg) => msg.role === 'user' && !msg.restored)) return;
      void whenEngineHasTurn(engineConversationId(s, id)).then((reached) => {
        if (live.current.scope !== s || live.current.localId !== id) return;
        if (reached) void setTitle(id, titleFromText(t), false);
      });
    },
    [setTitle],
  );

  const remove = useCallback(
    async (id: string) => {
      const { scope: s, source: src, localId: shown } = live.current;
      if (hasLocal(s, id)) deleteLocal(s, id);
      const del = agent()?.deleteConversation;
      if (src === 'agent' && del) {
        try {
          await del(engineConversationId(s, id));
          const fresh = await refresh();
          if (id === shown) setLocalId(fresh.items[0]?.id ?? crypto.randomUUID());
        } catch {
          // The engine keeps it; the local copy is gone.
        }
        return;
      }
      const fresh = rereadLocal();
      if (id === shown) setLocalId(fresh[0]?.id ?? crypto.randomUUID());
    },
    [refresh, rereadLocal, setLocalId],
  );

  const filtered = useMemo(() => filterHistory(items, query), [items, query]);
  const currentTitle = items.find((i) => i.id === localId)?.title;

  return {
    historyItems: items,
    filteredHistory: filtered,
    source,
    query,
    setQuery,
    currentTitle,
    refresh,
    setTitle,
    remove,
    open: (id: string) => setLocalId(id),
    newChat: () => setLocalId(crypto.randomUUID()),
    markDraftTitle,
  };
}
