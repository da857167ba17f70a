import { useEffect, useState } from 'react';
import { onAgentFocus, sameRoot, type WorkspaceAgentFocus } from '../../agent';

export const OUTLINE_FOCUS_MS = 4500;

/** The agent's latest focus in this root, for a few seconds after it arrived. */
export function useLatestAgentFocus(root: string | null | undefined): WorkspaceAgentFocus | null {
  const [focus, setFocus] = useState<WorkspaceAgentFocus | null>(null);
  useEffect(() => {
    setFocus(null);
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = onAgentFocus((f) => {
      if (!sameRoot(f.root, root)) return;
      setFocus(f);
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => setFocus(null), OUTLINE_FOCUS_MS);
    });
    return () => {
      stop();
      if (timer !== null) clearTimeout(timer);
    };
  }, [root]);
  return focus;
}
