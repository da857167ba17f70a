// A short title written by the agent itself, in a turn of its own.
import { oskel } from '../../bridge/oskel';
import type { AgentClient } from '../client/agentClient';
import type { AgentProviderId } from '../providers';

export const TITLE_TIMEOUT_MS = 25_000;
const TITLE_SOURCE_CHARS = 1000;

/** The first line of an answer as a title: no quotes or trailing punctuation, six words at most. */
export function cleanTitle(raw: string): string | undefined {
  const line = raw
    .split('\n')
    .map((l) => l.trim())
    .find((l) => l !== '');
  if (line === undefined) return undefined;
  const stripped = line
    .replace(/^["'“”*#\s]+/, '')
    .replace(/["'“”.!?*\s]+$/, '')
    .trim();
  if (stripped === '') return undefined;
  const words = stripped.split(/\s+/).slice(0, 6).join(' ');
  return words.length > 48 ? `${words.slice(0, 45).replace(/\s+$/, '')}…` : words;
}

export function titlePrompt(userText: string, assistantText: string): string {
  return [
    'Give a SHORT title (2–5 words) for the conversation below. Reply with ONLY the title — no quotes, no trailing punctuation, in the same language as the conversation.',
    '',
    `User: ${userText.slice(0, TITLE_SOURCE_CHARS)}`,
    '',
    `Assistant: ${assistantText.slice(0, TITLE_SOURCE_CHARS)}`,
  ].join('\n');
}

export interface TitleRun {
  result: Promise<string | undefined>;
  /** Gives up on the title: the engine is told and the stream let go. */
  abandon: () => void;
}

export function generateTitle(
  provider: AgentProviderId,
  model: string | undefined,
  userText: string,
  assistantText: string,
  agent: Partial<AgentClient> | undefined = oskel()?.agent as Partial<AgentClient> | undefined,
  timeoutMs = TITLE_TIMEOUT_MS,
): TitleRun {
  if (!agent?.send || !agent.onEvent) return { result: Promise.resolve(undefined), abandon: () => {} };
  const conversationId = `title-${crypto.randomUUID()}`;
  const turnId = crypto.randomUUID();
  let collected = '';
  let finished = false;
  let finish: (title: string | undefined) => void = () => {};
  const result = new Promise<string | undefined>((resolve) => {
    finish = (title) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      unsubscribe();
      resolve(title);
    };
  });
  const stop = () => {
    if (finished) return;
    agent.cancel?.(conversationId);
  };
  const timer = setTimeout(() => {
    stop();
    finish(cleanTitle(collected));
  }, timeoutMs);
  const unsubscribe = agent.onEvent((envelope) => {
    if (envelope.conversationId !== conversationId) return;
    const e = envelope.event;
    if (e.kind === 'stream-message') collected += e.text;
    else if (e.kind === 'final-message') finish(cleanTitle(e.text.trim() !== '' ? e.text : collected));
    else if (e.kind === 'done') finish(cleanTitle(collected));
    else if (e.kind === 'error') finish(undefined);
  });
  const request: Parameters<AgentClient['send']>[0] = { conversationId, provider, prompt: titlePrompt(userText, assistantText), turnId };
  if (model !== undefined) request.model = model;
  agent.send(request).catch(() => finish(undefined));
  return {
    result,
    abandon: () => {
      stop();
      finish(undefined);
    },
  };
}
