// Every agent conversation's state, by engine conversation id, for the life of the page.
import { EMPTY_STATE, type ChatConversationState, type ChatMessage } from './types';

const states = new Map<string, ChatConversationState>();
// How many turns each conversation has sent to the engine, counting continuations and turns
// that failed: the engine's transcript holds one user message per turn it received.
const turnCounts = new Map<string, number>();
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
export function hydrateConversation(id: string, messages: ChatMessage[], turns?: number): boolean {
  if (states.has(id) || messages.length === 0) return false;
  if (turns !== undefined) turnCounts.set(id, turns);
  updateConversation(id, (old) => ({ ...old, messages }));
  return true;
}

/**
 * Puts a newer copy in place of stored messages shown earlier, as long as the conversation still
 * shows exactly those (`shown`; none for a conversation with no state yet) and no turn runs.
 */
export function replaceRestored(id: string, shown: ChatMessage[] | null, messages: ChatMessage[], turns: number): boolean {
  if (messages.length === 0) return false;
  const current = states.get(id);
  if (shown === null ? current !== undefined : current?.messages !== shown || current.streaming) return false;
  turnCounts.set(id, turns);
  updateConversation(id, (old) => ({ ...old, messages }));
  return true;
}

export function turnCount(id: string): number {
  return turnCounts.get(id) ?? 0;
}

/** Counts a turn sent to the engine. */
export function countTurn(id: string): number {
  const n = turnCount(id) + 1;
  turnCounts.set(id, n);
  return n;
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
  turnCounts.clear();
}
