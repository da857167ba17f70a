// The AI providers the engine can run, with what each can do. One table for the whole front end.

export type AgentProviderId = 'codex' | 'claude';
export type ProviderCapability = 'webTools' | 'prewarm' | 'modelsRequireEngineReady';

export interface AgentProvider {
  id: AgentProviderId;
  displayName: string;
  vendorName: string;
  settingsLabel: string;
  webTools: boolean;
  prewarm: boolean;
  modelsRequireEngineReady: boolean;
}

/** In provider list order. */
export const AGENT_PROVIDER_TABLE: readonly AgentProvider[] = [
  { id: 'codex', displayName: 'Codex', vendorName: 'OpenAI', settingsLabel: 'Codex · GPT-5', webTools: true, prewarm: true, modelsRequireEngineReady: true },
  { id: 'claude', displayName: 'Claude', vendorName: 'Anthropic', settingsLabel: 'Claude · Opus 4.8', webTools: true, prewarm: false, modelsRequireEngineReady: false },
];

export const AGENT_PROVIDERS: readonly AgentProviderId[] = AGENT_PROVIDER_TABLE.map((p) => p.id);
/** The order of the model menus. */
export const PROVIDER_DISPLAY_ORDER: readonly AgentProviderId[] = ['claude', 'codex'];
export const DEFAULT_PROVIDER: AgentProviderId = 'codex';

export function isProviderId(value: unknown): value is AgentProviderId {
  return typeof value === 'string' && (AGENT_PROVIDERS as readonly string[]).includes(value);
}

export function providerInfo(id: AgentProviderId): AgentProvider {
  return AGENT_PROVIDER_TABLE.find((p) => p.id === id) ?? AGENT_PROVIDER_TABLE[0];
}

export function providerHas(id: string, capability: ProviderCapability): boolean {
  const p = AGENT_PROVIDER_TABLE.find((entry) => entry.id === id);
  return p ? p[capability] : false;
}

export function providersWith(capability: ProviderCapability): AgentProviderId[] {
  return AGENT_PROVIDER_TABLE.filter((p) => p[capability]).map((p) => p.id);
}
