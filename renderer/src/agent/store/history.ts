// The conversations of one chat scope as the history list shows them, with loading, saving,
// titling and deleting.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { oskel } from '../../bridge/oskel';
import type { AgentClient } from '../client/agentClient';
import type { AgentProviderId } from '../providers';
import { hydrateConversation } from '../turns/conversationStore';
import type { ChatMessage } from '../turns/types';
import { autoTitleLocal, deleteLocal, hasLocal, listLocal, loadLocal, renameLocal, saveLocal, titleFromText, type ChatIndexEntry } from './localChats';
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
    if (items.length > 0) return { items, source: 'agent' };
    const fallback = local();
    return fallback.length > 0 ? { items: fallback, source: 'local' } : { items: [], source: 'agent' };
  } catch {
    return { items: local(), source: 'local' };
  }
}

export function filterHistory(items: ChatHistoryItem[], query: string): ChatHistoryItem[] {
  const q = query.trim().toLowerCase();
  return q === '' ? items : items.filter((i) => i.title.toLowerCase().includes(q));
}

/** Loads a conversation into the turn model: the local copy first, else the engine's transcript. */
export function loadConversationInto(scope: string, localId: string): () => void {
  const engineId = engineConversationId(scope, localId);
  const local = loadLocal(scope, localId);
  if (local.length > 0) {
    hydrateConversation(engineId, local);
    return () => {};
  }
  const load = agent()?.loadConversation;
  if (!load) return () => {};
  let stale = false;
  load(engineId).then(
    (transcript) => {
      if (!stale) hydrateConversation(engineId, transcriptToMessages(transcript));
    },
    () => {},
  );
  return () => {
    stale = true;
  };
}

const firstText = (messages: ChatMessage[], role: 'user' | 'assistant') => messages.find((m) => m.role === role && m.text.trim() !== '')?.text;

interface HistoryOptions {
  scope: string;
  localId: string;
  setLocalId: (id: string) => void;
  messages: ChatMessage[];
  streaming: boolean;
  provider: AgentProviderId;
  model: string | undefined;
}

export function useChatHistory({ scope, localId, setLocalId, messages, streaming, provider, model }: HistoryOptions) {
  const [items, setItems] = useState<ChatHistoryItem[]>([]);
  const [source, setSource] = useState<HistorySource>('local');
  const [query, setQuery] = useState('');
  const live = useRef({ scope, localId, messages, streaming, source, items, provider, model });
  live.current = { scope, localId, messages, streaming, source, items, provider, model };
  const titled = useRef(new Set<string>());
  const titleRuns = useRef(new Set<TitleRun>());

  const refresh = useCallback(async () => {
    const s = live.current.scope;
    const result = await listHistory(s);
    if (live.current.scope !== s) return result;
    setItems(result.items);
    setSource(result.source);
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
    async (id: string, title: string, custom: boolean) => {
      const { scope: s, source: src } = live.current;
      if (hasLocal(s, id)) {
        if (custom) renameLocal(s, id, title);
        else autoTitleLocal(s, id, title);
      }
      if (src === 'local') {
        rereadLocal();
        return;
      }
      const set = agent()?.setConversationTitle;
      if (!set) {
        rereadLocal();
        return;
      }
      try {
        await set(engineConversationId(s, id), title, custom);
        await refresh();
      } catch {
        // The engine keeps its title; the local copy has the new one.
      }
    },
    [refresh, rereadLocal],
  );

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

  useEffect(() => {
    if (streaming || messages.length === 0 || messages.every((m) => m.restored)) return;
    const s = scope;
    const id = localId;
    saveLocal(s, id, messages);
    if (live.current.source === 'local') rereadLocal();
    let stale = false;
    void (async () => {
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
    })();
    return () => {
      stale = true;
    };
  }, [messages, streaming, scope, localId, refresh, rereadLocal, setTitle]);

  const markDraftTitle = useCallback(
    (prompt: string) => {
      const t = prompt.trim();
      if (t === '' || live.current.messages.some((m) => m.role === 'user' && !m.restored)) return;
      void setTitle(live.current.localId, titleFromText(t), false);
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
