// Every agent conversation's state, by engine conversation id, for the life of the page.
import { EMPTY_STATE, type ChatConversationState, type ChatMessage } from './types';

const states = new Map<string, ChatConversationState>();
const subscribers = new Map<string, Set<() => void>>();

export function getConversation(id: string): ChatConversationState {
  return states.get(id) ?? EMPTY_STATE;
}

export function updateConversation(id: string, fn: (old: ChatConversationState) => ChatConversationState): void {
  const next = fn(getConversation(id));
  states.set(id, next);
  for (const cb of [...(subscribers.get(id) ?? [])]) cb();
}

/** Takes stored messages only for a conversation the page has no state of yet. */
export function hydrateConversation(id: string, messages: ChatMessage[]): boolean {
  if (states.has(id) || messages.length === 0) return false;
  updateConversation(id, (old) => ({ ...old, messages }));
  return true;
}

export function subscribeConversation(id: string, cb: () => void): () => void {
  const set = subscribers.get(id) ?? new Set<() => void>();
  set.add(cb);
  subscribers.set(id, set);
  return () => {
    set.delete(cb);
    if (set.size === 0) subscribers.delete(id);
  };
}

export function conversationIds(): string[] {
  return [...states.keys()];
}

/** Forgets every conversation (tests only). */
export function resetConversations(): void {
  states.clear();
}
