import { useCallback, useEffect, useMemo, useSyncExternalStore } from 'react';
import { oskel } from '../../bridge/oskel';
import type { PermissionDecision } from '../client/types';
import type { AgentProviderId } from '../providers';
import { getConversation, subscribeConversation } from './conversationStore';
import { answerPermission, cancelTurn, continueTurn, installRouter, resumeInterruptedTurns, retryTurn, sendTurn } from './controller';
import type { TurnOptions } from './types';

export const RESUME_DELAY_MS = 800;

/** One conversation's state and the actions on it, for a chat view. */
export function useAgentConversation(conversationId: string, provider: AgentProviderId, model: string | undefined) {
  useEffect(() => installRouter(), []);
  const subscribe = useCallback((cb: () => void) => subscribeConversation(conversationId, cb), [conversationId]);
  const state = useSyncExternalStore(subscribe, () => getConversation(conversationId), () => getConversation(conversationId));
  const actions = useMemo(
    () => ({
      send: (text: string, attachments: string[] = [], opts: TurnOptions = {}) => sendTurn(conversationId, provider, model, text, attachments, opts),
      respondPermission: (decision: PermissionDecision) => answerPermission(conversationId, decision),
      cancel: () => cancelTurn(conversationId),
      retry: () => retryTurn(conversationId),
      continueGen: () => continueTurn(conversationId),
    }),
    [conversationId, provider, model],
  );
  return { ...state, ...actions };
}

/** Mounted once by the application root: after a resume or when the network returns, interrupted turns go on. */
export function useResumeRecovery(delayMs = RESUME_DELAY_MS): void {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const signal = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        if (typeof navigator !== 'undefined' && navigator.onLine === false) return;
        resumeInterruptedTurns();
      }, delayMs);
    };
    let stopResume: (() => void) | undefined;
    try {
      stopResume = oskel()?.onResumed?.(signal);
    } catch {
      stopResume = undefined;
    }
    window.addEventListener('online', signal);
    return () => {
      if (timer !== null) clearTimeout(timer);
      window.removeEventListener('online', signal);
      stopResume?.();
    };
  }, [delayMs]);
}
