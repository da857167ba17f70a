// The provider and model a conversation runs on, with the providers' readiness; the conversation
// itself is opened here because its turns follow the choice.
import { useEffect, useState } from 'react';
import { useEngineStatus } from '../../bridge/engine/EngineProvider';
import { setAgentModel, setAgentProvider, useAgentModel, useAgentProvider } from '../../bridge/settings';
import type { AgentModel, AgentProviderStatus } from '../client/types';
import { isProviderId, providerHas, type AgentProviderId } from '../providers';
import { useAgentConversation } from '../turns/hooks';
import { isReady } from './ModelPicker';
import { pageAgent, useModelList } from './models';

function providerWarning(provider: AgentProviderId, status: AgentProviderStatus | undefined): string | null {
  if (!status || isReady(status)) return null;
  if (status.installed) return status.detail ?? `Sign in: run \`${provider} login\``;
  return `${provider} not found on this machine`;
}

/** The conversation `engineId` on the chosen provider and model; `choose` stores a pick as the new default. */
export function useModelChoice(engineId: string) {
  // The stored defaults while the conversation is empty.
  const storedProvider = useAgentProvider();
  const [provider, setProvider] = useState<AgentProviderId>(storedProvider);
  const storedModel = useAgentModel(provider);
  const [modelId, setModelId] = useState<string | undefined>(storedModel);
  const [modelLabel, setModelLabel] = useState<string | undefined>(undefined);
  const chat = useAgentConversation(engineId, provider, modelId);
  const idle = chat.messages.length === 0 && !chat.streaming;
  const storedModelOfStored = useAgentModel(storedProvider);
  useEffect(() => {
    if (!idle) return;
    if (storedProvider !== provider) {
      setProvider(storedProvider);
      setModelId(storedModelOfStored);
      setModelLabel(undefined);
    } else if (storedModel !== modelId) {
      setModelId(storedModel);
      setModelLabel(undefined);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [idle, storedProvider, storedModel, storedModelOfStored]);

  // Provider statuses: once at mount, then every probe's broadcast.
  const [statuses, setStatuses] = useState<Map<string, AgentProviderStatus>>(() => new Map());
  useEffect(() => {
    const a = pageAgent();
    let alive = true;
    const merge = (list: AgentProviderStatus[]) => {
      if (!alive) return;
      setStatuses((old) => {
        const next = new Map(old);
        for (const s of list) if (s && isProviderId(s.id)) next.set(s.id, s);
        return next;
      });
    };
    a?.providers?.().then((list) => merge(Array.isArray(list) ? list : []), () => {});
    const stop = a?.onProviderStatus?.((s) => merge([s]));
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  const status = statuses.get(provider);
  const engineStatus = useEngineStatus();
  const models = useModelList(engineStatus === 'ready');

  useEffect(() => {
    if (!models.loaded) return;
    const own = models.models.filter((m) => m.provider === provider);
    if (own.length === 0) return;
    const chosen = own.find((m) => m.id === modelId);
    if (modelId !== undefined && !chosen) {
      setModelId(undefined);
      setModelLabel(undefined);
      setAgentModel(provider, null);
    } else if (chosen) {
      setModelLabel(chosen.label);
    }
  }, [models, provider, modelId]);

  useEffect(() => {
    if (providerHas(provider, 'prewarm') && status?.installed && status.authenticated && engineStatus === 'ready') pageAgent()?.prewarm?.(provider);
  }, [provider, status, engineStatus]);

  const choose = (model: AgentModel) => {
    setProvider(model.provider);
    setModelId(model.id);
    setModelLabel(model.label);
    setAgentProvider(model.provider);
    setAgentModel(model.provider, model.id);
  };

  return {
    chat,
    provider,
    modelId,
    modelLabel,
    statuses,
    ready: isReady(status),
    warning: providerWarning(provider, status),
    models: models.models,
    modelsLoaded: models.loaded,
    choose,
  };
}
