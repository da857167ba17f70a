// The one model list of the page, shared by every agent panel.
import { useEffect, useSyncExternalStore } from 'react';
import { oskel } from '../../bridge/oskel';
import type { AgentClient } from '../client/agentClient';
import type { AgentModel } from '../client/types';
import { AGENT_PROVIDERS, providerHas } from '../providers';

interface ModelListState {
  models: AgentModel[];
  loaded: boolean;
  loading: boolean;
}

let state: ModelListState = { models: [], loaded: false, loading: false };
let everSucceeded = false;
const reloadedFor = new Set<string>();
const subscribers = new Set<() => void>();

/** The agent client on the page; a host may install only part of it. */
export const pageAgent = (): Partial<AgentClient> | undefined => oskel()?.agent as Partial<AgentClient> | undefined;

function set(next: Partial<ModelListState>): void {
  state = { ...state, ...next };
  for (const fn of [...subscribers]) fn();
}

export function loadModels(): void {
  const models = pageAgent()?.models;
  if (!models || state.loading) return;
  set({ loading: true });
  models().then(
    (list) => {
      const valid = Array.isArray(list) ? list : [];
      if (valid.length > 0 || !everSucceeded) set({ models: valid, loaded: true, loading: false });
      else set({ loaded: true, loading: false });
      everSucceeded = true;
    },
    () => set({ loading: false }),
  );
}

const subscribe = (fn: () => void) => {
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
};

/** The shared list; loaded by the first panel, and again once per provider whose models need a ready engine. */
export function useModelList(engineReady: boolean): ModelListState {
  const snapshot = useSyncExternalStore(subscribe, () => state, () => state);
  useEffect(() => {
    if (!state.loaded && !state.loading) loadModels();
  }, []);
  useEffect(() => {
    if (!engineReady || !snapshot.loaded || snapshot.loading) return;
    for (const provider of AGENT_PROVIDERS) {
      if (!providerHas(provider, 'modelsRequireEngineReady') || reloadedFor.has(provider)) continue;
      if (snapshot.models.some((m) => m.provider === provider)) continue;
      reloadedFor.add(provider);
      loadModels();
      return;
    }
  }, [engineReady, snapshot]);
  return snapshot;
}

/** Forgets the list (tests only). */
export function resetModelList(): void {
  state = { models: [], loaded: false, loading: false };
  everSucceeded = false;
  reloadedFor.clear();
}
