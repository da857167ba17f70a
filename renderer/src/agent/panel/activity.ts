// How activity entries read in the transcript.
import type { TurnActivityEntry, TurnTimelineItem, ChatMessage } from '../turns/types';

export const GROUP_ENTRY_LIMIT = 50;
const TEXT_KEYS = ['text', 'content', 'excerpt', 'snippet', 'summary', 'body', 'answer', 'result', 'message', 'title', 'name'];

/** A tool input or output as readable text. */
export function valueText(value: unknown, depth = 0): string | undefined {
  if (depth > 6) return undefined;
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (Array.isArray(value)) {
    const parts = value.map((v) => valueText(v, depth + 1)).filter((t): t is string => t !== undefined && t !== '');
    return parts.length ? parts.join('\n\n') : undefined;
  }
  if (typeof value === 'object' && value !== null) {
    const o = value as Record<string, unknown>;
    for (const key of TEXT_KEYS) if (typeof o[key] === 'string' && (o[key] as string).trim() !== '') return (o[key] as string).trim();
    for (const v of Object.values(o)) {
      if (typeof v === 'object' && v !== null && !Array.isArray(v)) {
        const t = valueText(v, depth + 1);
        if (t !== undefined && t !== '') return t;
      }
    }
  }
  return undefined;
}

export const collapseSpace = (s: string) => s.replace(/\s+/g, ' ').trim();

export function visibleEntries(entries: TurnActivityEntry[]): TurnActivityEntry[] {
  return entries.filter((e) => collapseSpace(e.text) !== '').slice(-GROUP_ENTRY_LIMIT);
}

export function formatDuration(ms: number): string {
  const total = Math.round(ms / 1000);
  if (total >= 60) return `${Math.floor(total / 60)}m ${total % 60}s`;
  return `${total}s`;
}

export const isRunning = (e: TurnActivityEntry) => e.status === undefined || e.status === 'in_progress' || e.status === 'started';

export function entryLine(e: TurnActivityEntry): string {
  const label = e.label ?? (e.kind === 'progress' ? 'Progress' : 'Activity');
  return label === e.text ? e.text : `${label} · ${e.text}`;
}

export type AnswerPart = { kind: 'text'; item: Extract<TurnTimelineItem, { kind: 'text' }>; last: boolean } | { kind: 'group'; entries: TurnActivityEntry[]; at?: number; nextAt?: number };

/**
 * The answer's timeline as alternating text runs and activity groups. Items that point at an
 * activity the message no longer holds (a stored copy drops activities) are left out.
 */
export function answerParts(message: ChatMessage): AnswerPart[] {
  const timeline = message.timeline;
  if (!timeline || timeline.length === 0) {
    return message.text === '' ? [] : [{ kind: 'text', item: { kind: 'text', id: `${message.id}-text`, text: message.text }, last: true }];
  }
  const byId = new Map((message.activities ?? []).map((a) => [a.id, a]));
  const parts: AnswerPart[] = [];
  timeline.forEach((item, i) => {
    if (item.kind === 'text') {
      parts.push({ kind: 'text', item, last: false });
      return;
    }
    const entry = byId.get(item.activityId);
    if (!entry) return;
    const prev = parts[parts.length - 1];
    if (prev?.kind === 'group') prev.entries.push(entry);
    else parts.push({ kind: 'group', entries: [entry], at: item.at });
    const group = parts[parts.length - 1] as Extract<AnswerPart, { kind: 'group' }>;
    group.nextAt = timeline[i + 1]?.at;
  });
  for (let i = parts.length - 1; i >= 0; i--) {
    const p = parts[i];
    if (p.kind === 'text') {
      p.last = true;
      break;
    }
  }
  return parts;
}

/** From the group's earliest start to the next item, else the answer's end, else the last entry's end. */
export function groupDuration(entries: TurnActivityEntry[], at: number | undefined, nextAt: number | undefined, completedAt: number | undefined): number | undefined {
  const starts = entries.map((e) => e.startedAt).filter((n): n is number => typeof n === 'number');
  const start = starts.length ? Math.min(...starts) : at;
  if (start === undefined) return undefined;
  const ends = entries.map((e) => e.endedAt).filter((n): n is number => typeof n === 'number');
  const end = nextAt ?? completedAt ?? (ends.length ? Math.max(...ends) : undefined);
  return end === undefined ? undefined : Math.max(0, end - start);
}
