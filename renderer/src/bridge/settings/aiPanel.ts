import { useCallback, useSyncExternalStore } from 'react';
import { createEmitter } from '../emitter';
import { readStored, writeStored } from '../storage';

export type AiScope = 'explore' | 'workspace';

const AI_PANEL_KEY = 'oskel:ai-panel-open';
const state: Record<AiScope, boolean> = { explore: readStored(AI_PANEL_KEY) === '1', workspace: false };
const changed = createEmitter<void>();

export function getAiPanelOpen(scope: AiScope): boolean {
  return state[scope];
}

/** Changes a scope's open state; only the "explore" scope is stored, and only real changes notify. */
export function setAiPanelOpen(scope: AiScope, next: boolean | ((open: boolean) => boolean)): void {
  const value = typeof next === 'function' ? next(state[scope]) : next;
  if (value === state[scope]) return;
  state[scope] = value;
  if (scope === 'explore') writeStored(AI_PANEL_KEY, value ? '1' : '0');
  changed.emit();
}

const subscribe = changed.subscribe;

/** Whether the agent panel is open in `scope`, shared by every view of that scope. */
export function useAiPanelOpen(scope: AiScope): [boolean, (next: boolean | ((open: boolean) => boolean)) => void] {
  const open = useSyncExternalStore(subscribe, () => state[scope], () => state[scope]);
  const set = useCallback((next: boolean | ((open: boolean) => boolean)) => setAiPanelOpen(scope, next), [scope]);
  return [open, set];
}
