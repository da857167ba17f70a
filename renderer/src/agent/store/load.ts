// Opening a conversation: the local copy first, else the engine's transcript rebuilt.
import { isValidEvent, type AgentEvent } from '../client/events';
import type { AgentTranscriptMessage } from '../client/types';
import { unwrapPrompt } from '../turns/prompts';
import { newId, TurnBuilder } from '../turns/TurnBuilder';
import type { ChatMessage } from '../turns/types';

/** A stored assistant answer rebuilt from its events, without timestamps. */
export function replayEvents(events: AgentEvent[]): TurnBuilder {
  const b = new TurnBuilder(false);
  for (const e of events) {
    switch (e.kind) {
      case 'stream-message':
        b.extendText(e.text);
        break;
      case 'final-message':
        b.finalizeText(e.text);
        break;
      case 'thinking':
        if (e.text.trim() !== '') b.progress(e.text, e.node ?? 'reasoning');
        break;
      case 'progress':
        if (e.text.trim() !== '') b.progress(e.text, e.node);
        break;
      case 'activity': {
        const status = e.status === 'started' || e.status === 'waiting' ? 'completed' : e.status;
        const entry: Parameters<TurnBuilder['recordActivity']>[0] = { kind: 'activity', text: e.text };
        if (e.label !== undefined) entry.label = e.label;
        if (status !== undefined) entry.status = status;
        if (e.data !== undefined) entry.data = e.data;
        b.recordActivity(entry);
        break;
      }
      case 'tool-use-start':
        b.toolStart(e.tool, 'completed', e.id, e.label, e.args);
        break;
      case 'tool-use-delta':
        if (e.id === undefined || !b.hasTool(e.id)) b.toolStart(e.tool, 'completed', e.id, e.label, e.args);
        break;
      case 'tool-result':
        b.toolResult(e.tool, e.isError === true, e.id, e.result);
        break;
      default:
        break;
    }
  }
  return b;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The engine's transcript as chat messages, marked restored. */
export function transcriptToMessages(transcript: AgentTranscriptMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (const m of Array.isArray(transcript) ? transcript : []) {
    if (!isObj(m) || (m.role !== 'user' && m.role !== 'assistant') || typeof m.text !== 'string') continue;
    const text = m.role === 'user' ? unwrapPrompt(m.text) : m.text;
    const message: ChatMessage = { id: newId(), role: m.role, text, restored: true };
    if (m.role === 'assistant' && Array.isArray(m.events)) {
      const draft = replayEvents(m.events.filter(isValidEvent)).draft();
      if (message.text === '') message.text = draft.text;
      if (draft.activities.length > 0) message.activities = draft.activities;
      if (draft.timeline.length > 0) message.timeline = draft.timeline;
      if (draft.sources.length > 0) message.sources = draft.sources;
      // A turn recorded without its end: the page that ran it went away mid-answer.
      const events = m.events as Array<{ kind?: unknown } | null>;
      if (!events.some((e) => e?.kind === 'done' || e?.kind === 'error')) message.cut = true;
    }
    out.push(message);
  }
  return out;
}
