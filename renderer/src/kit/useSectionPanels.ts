import { useCallback, useEffect, useRef, useState } from 'react';
import { useAiPanelOpen, type AiScope } from '../bridge/settings/aiPanel';

export const TOGGLE_LEFT_PANEL_EVENT = 'kivo:toggle-left-panel';
export const TOGGLE_RIGHT_PANEL_EVENT = 'kivo:toggle-right-panel';

export interface SectionPanels {
  leftOpen: boolean;
  rightOpen: boolean;
  setLeftOpen: (open: boolean) => void;
  setRightOpen: (open: boolean) => void;
  toggleLeft: () => void;
  toggleRight: () => void;
}

/**
 * A view's panel state: the left panel is the view's own, the right one is the agent panel shared
 * by its scope. Only an enabled (visible) view follows the panel toggle events.
 */
export function useSectionPanels({ enabled = true, leftDefault = true, aiScope = 'explore' as AiScope } = {}): SectionPanels {
  const [leftOpen, setLeftOpen] = useState(leftDefault);
  const [rightOpen, setRight] = useAiPanelOpen(aiScope);
  const toggleLeft = useCallback(() => setLeftOpen((open) => !open), []);
  const toggleRight = useCallback(() => setRight((open) => !open), [setRight]);
  const setRightOpen = useCallback((open: boolean) => setRight(open), [setRight]);
  const latest = useRef({ toggleLeft, toggleRight });
  latest.current = { toggleLeft, toggleRight };

  useEffect(() => {
    if (!enabled) return;
    const left = () => latest.current.toggleLeft();
    const right = () => latest.current.toggleRight();
    window.addEventListener(TOGGLE_LEFT_PANEL_EVENT, left);
    window.addEventListener(TOGGLE_RIGHT_PANEL_EVENT, right);
    return () => {
      window.removeEventListener(TOGGLE_LEFT_PANEL_EVENT, left);
      window.removeEventListener(TOGGLE_RIGHT_PANEL_EVENT, right);
    };
  }, [enabled]);

  return { leftOpen, rightOpen, setLeftOpen, setRightOpen, toggleLeft, toggleRight };
}
