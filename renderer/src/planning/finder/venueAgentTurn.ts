// One agent turn of the venue finder: pick a provider that can use the web, send the prompt,
// follow the turn's events and hand back its answer.
import { NO_ANSWER } from './venueFinderModel';

interface FinderEvent {
  kind: string;
  text?: string;
  label?: string;
  message?: string;
  tool?: string;
}

export interface FinderAgent {
  providers(): Promise<ReadonlyArray<{ id: string; installed?: boolean; authenticated?: boolean }>>;
  onEvent(cb: (envelope: { conversationId: string; turnId?: string; event: FinderEvent }) => void): () => void;
  send(request: { conversationId: string; provider: never; prompt: string; turnId: string; webTools: boolean }): Promise<void>;
}

/** The first provider, in provider-list order, that has web tools and is installed and signed in. */
export async function pickWebAgentProvider(agent: Pick<FinderAgent, 'providers'>, providerOrder: readonly string[], hasWebTools: (id: string) => boolean): Promise<string | null> {
  let statuses: Awaited<ReturnType<FinderAgent['providers']>>;
  try {
    statuses = await agent.providers();
  } catch {
    return null;
  }
  if (!Array.isArray(statuses)) return null;
  for (const id of providerOrder) {
    if (!hasWebTools(id)) continue;
    const status = statuses.find((s) => s?.id === id);
    if (status?.installed === true && status.authenticated === true) return id;
  }
  return null;
}

/** The activity shown for a tool: its contract label, else a guess from its name. */
export function toolActivity(tool: string, contractLabel: (tool: string) => string | undefined): string {
  const label = contractLabel(tool);
  if (label) return label;
  const name = tool.toLowerCase();
  return ['fetch', 'url', 'web', 'search'].some((word) => name.includes(word)) ? 'Reading the web' : 'Working';
}

export interface VenueTurnOptions {
  agent: FinderAgent;
  conversationId: string;
  provider: string;
  prompt: string;
  onActivity: (label: string) => void;
  contractLabel: (tool: string) => string | undefined;
  newTurnId?: () => string;
}

/** Runs the turn; resolves to its answer text or rejects with the failure's message. */
export async function runVenueAgentTurn({ agent, conversationId, provider, prompt, onActivity, contractLabel, newTurnId = () => crypto.randomUUID() }: VenueTurnOptions): Promise<string> {
  const turnId = newTurnId();
  let streamed = '';
  let final: string | null = null;
  let failure: string | null = null;
  const stop = agent.onEvent((envelope) => {
    if (envelope.conversationId !== conversationId) return;
    if (envelope.turnId !== undefined && envelope.turnId !== turnId) return;
    const event = envelope.event;
    switch (event.kind) {
      case 'stream-message':
        streamed += event.text ?? '';
        break;
      case 'final-message':
        final = event.text ?? '';
        break;
      case 'error':
        failure = event.message ?? 'The agent failed.';
        break;
      case 'progress':
      case 'activity': {
        const label = event.label ?? event.text;
        if (label) onActivity(label);
        break;
      }
      case 'tool-use-start':
        onActivity(toolActivity(event.tool ?? '', contractLabel));
        break;
    }
  });
  try {
    await agent.send({ conversationId, provider: provider as never, prompt, turnId, webTools: true });
  } finally {
    stop();
  }
  if (failure !== null) throw new Error(failure);
  const answer = ((final as string | null) ?? streamed).trim();
  if (answer === '') throw new Error(NO_ANSWER);
  return answer;
}
