// Agent turns counted per manuscript and day, for the Plan's activity view.
import { readStoredJson, writeStored } from '../../bridge/storage';
import { isProviderId, type AgentProviderId } from '../providers';

export const AI_ACTIVITY_KEY = 'kivo.ai.activity.v1';
export const AI_ACTIVITY_CHANGED = 'oskel:ai-activity-changed';
const LIMIT = 2000;

export interface AiActivityEntry {
  id: string;
  manuscriptId: string;
  date: string;
  createdAt: string;
  provider: AgentProviderId;
  conversationId: string;
}

const isEntry = (v: unknown): v is AiActivityEntry => {
  if (typeof v !== 'object' || v === null) return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.id === 'string' &&
    typeof e.manuscriptId === 'string' &&
    e.manuscriptId.trim() !== '' &&
    typeof e.date === 'string' &&
    typeof e.createdAt === 'string' &&
    isProviderId(e.provider) &&
    typeof e.conversationId === 'string'
  );
};

export function readAiActivity(): AiActivityEntry[] {
  const value = readStoredJson(AI_ACTIVITY_KEY);
  return Array.isArray(value) ? value.filter(isEntry) : [];
}

export function appendAiActivity(manuscriptId: string, provider: AgentProviderId, conversationId: string, now = new Date()): void {
  const id = manuscriptId.trim();
  if (id === '') return;
  const iso = now.toISOString();
  const list = readAiActivity();
  list.push({ id: crypto.randomUUID(), manuscriptId: id, date: iso.slice(0, 10), createdAt: iso, provider, conversationId });
  writeStored(AI_ACTIVITY_KEY, JSON.stringify(list.slice(-LIMIT)));
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') window.dispatchEvent(new CustomEvent(AI_ACTIVITY_CHANGED));
}

/** Turns per manuscript id and day, keyed by the id, a NUL character and the date. */
export function aiActivityCounts(manuscriptIds: Set<string>): Map<string, number> {
  const counts = new Map<string, number>();
  for (const e of readAiActivity()) {
    if (!manuscriptIds.has(e.manuscriptId)) continue;
    const key = `${e.manuscriptId}\u0000${e.date}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}
