import { useSyncExternalStore } from 'react';
import { createEmitter } from '../emitter';
import { oskel } from '../oskel';
import { readStored, readStoredJson, writeStored } from '../storage';

import { AGENT_PROVIDERS, DEFAULT_PROVIDER, isProviderId, type AgentProviderId } from '../../agent/providers';

export { AGENT_PROVIDERS };
export type AgentProvider = AgentProviderId;
export type ModelByProvider = Partial<Record<AgentProvider, string>>;

/** The engine's agent configuration record. */
export interface AgentConfig {
  provider?: unknown;
  modelByProvider?: unknown;
  webAccessEnabled?: unknown;
}

interface AgentApi {
  config?: () => Promise<AgentConfig>;
  updateConfig?: (patch: Record<string, unknown>) => Promise<unknown>;
  onConfig?: (cb: (config: AgentConfig) => void) => () => void;
}

const isProvider = isProviderId;

/** Known providers with a non-blank model text, in provider order. */
export function sanitizeModels(value: unknown): ModelByProvider {
  const models: ModelByProvider = {};
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return models;
  for (const provider of AGENT_PROVIDERS) {
    const model = (value as Record<string, unknown>)[provider];
    if (typeof model === 'string' && model.trim() !== '') models[provider] = model;
  }
  return models;
}

let provider: AgentProvider = DEFAULT_PROVIDER;
let models: ModelByProvider = {};
let webAccess = true;
const configChanged = createEmitter<void>();
const webAccessChanged = createEmitter<void>();

function agentApi(): AgentApi | undefined {
  return oskel()?.agent as AgentApi | undefined;
}

function tellEngine(patch: Record<string, unknown>): void {
  try {
    agentApi()?.updateConfig?.(patch)?.catch?.(() => {});
  } catch {
    // The local value stays whatever the engine says.
  }
}

export function getAgentProvider(): AgentProvider {
  return provider;
}
export function getAgentModel(which: AgentProvider = provider): string | undefined {
  return models[which];
}
export function getAgentWebAccess(): boolean {
  return webAccess;
}

export function setAgentProvider(id: AgentProvider): void {
  provider = id;
  writeStored('oskel.provider', id);
  configChanged.emit();
  tellEngine({ provider: id });
}

export function setAgentModel(which: AgentProvider, model?: string | null): void {
  const blank = typeof model !== 'string' || model.trim() === '';
  const next = { ...models };
  if (blank) delete next[which];
  else next[which] = model;
  models = next;
  writeStored('oskel.agent.modelByProvider', JSON.stringify(models));
  configChanged.emit();
  tellEngine({ modelByProvider: { [which]: blank ? null : model } });
}

export function setAgentWebAccess(on: boolean): void {
  webAccess = on;
  writeStored('oskel.agentWebAccessEnabled', on ? 'true' : 'false');
  webAccessChanged.emit();
  tellEngine({ webAccessEnabled: on });
}

/** Takes the engine's configuration as the local one, telling subscribers only of real changes. */
export function applyAgentConfig(config: AgentConfig | null | undefined): void {
  if (typeof config !== 'object' || config === null) return;
  let changed = false;
  if (isProvider(config.provider) && config.provider !== provider) {
    provider = config.provider;
    writeStored('oskel.provider', provider);
    changed = true;
  }
  const nextModels = sanitizeModels(config.modelByProvider);
  const nextText = JSON.stringify(nextModels);
  if (nextText !== JSON.stringify(models)) {
    models = nextModels;
    writeStored('oskel.agent.modelByProvider', nextText);
    changed = true;
  }
  const nextWeb = config.webAccessEnabled !== false;
  if (nextWeb !== webAccess) {
    webAccess = nextWeb;
    writeStored('oskel.agentWebAccessEnabled', nextWeb ? 'true' : 'false');
    webAccessChanged.emit();
  }
  if (changed) configChanged.emit();
}

/** Reads the stored values, then follows the engine's configuration. */
export function loadAgentSettings(): void {
  const storedProvider = readStored('oskel.provider');
  provider = isProvider(storedProvider) ? storedProvider : DEFAULT_PROVIDER;
  models = sanitizeModels(readStoredJson('oskel.agent.modelByProvider'));
  webAccess = readStored('oskel.agentWebAccessEnabled') !== 'false';
  if (typeof window === 'undefined') return;
  const api = agentApi();
  try {
    api?.config?.()?.then(applyAgentConfig, () => {});
  } catch {
    // The stored values stand.
  }
  try {
    api?.onConfig?.(applyAgentConfig);
  } catch {
    // No configuration broadcasts.
  }
}

loadAgentSettings();

/** Subscribers told when the provider or the models change. */
export const subscribeAgentConfig = configChanged.subscribe;
/** Subscribers told when web access changes. */
export const subscribeAgentWebAccess = webAccessChanged.subscribe;

export const useAgentProvider = () => useSyncExternalStore(subscribeAgentConfig, getAgentProvider, getAgentProvider);
export const useAgentModel = (which: AgentProvider) =>
  useSyncExternalStore(subscribeAgentConfig, () => getAgentModel(which), () => getAgentModel(which));
export const useAgentWebAccess = () => useSyncExternalStore(subscribeAgentWebAccess, getAgentWebAccess, getAgentWebAccess);
