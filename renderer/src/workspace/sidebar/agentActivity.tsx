import { useEffect, useState } from 'react';
import { onAgentFileActivity, sameRoot, type WorkspaceAgentFileActivity } from '../../agent';

export const ACTIVE_BADGE_MS = 30_000;
export const SETTLED_BADGE_MS = 2200;

/** The latest agent activity per file of this root, each kept a while after its last event. */
export function useAgentFileActivity(root: string | null | undefined): Map<string, WorkspaceAgentFileActivity> {
  const [entries, setEntries] = useState<Map<string, WorkspaceAgentFileActivity>>(() => new Map());
  useEffect(() => {
    setEntries(new Map());
    const timers = new Map<string, ReturnType<typeof setTimeout>>();
    const stop = onAgentFileActivity((activity) => {
      if (!sameRoot(activity.root, root)) return;
      const path = activity.relPath;
      setEntries((old) => new Map(old).set(path, activity));
      const previous = timers.get(path);
      if (previous !== undefined) clearTimeout(previous);
      timers.set(
        path,
        setTimeout(
          () => {
            timers.delete(path);
            setEntries((old) => {
              const next = new Map(old);
              next.delete(path);
              return next;
            });
          },
          activity.phase === 'active' ? ACTIVE_BADGE_MS : SETTLED_BADGE_MS,
        ),
      );
    });
    return () => {
      stop();
      for (const t of timers.values()) clearTimeout(t);
    };
  }, [root]);
  return entries;
}

export function agentBadgeText(a: WorkspaceAgentFileActivity): string {
  if (a.phase === 'failed') return 'Failed';
  if (a.phase === 'success') return a.operation === 'read' || a.operation === 'stat' || a.operation === 'check' ? 'Read' : 'Saved';
  return a.kind === 'reading' ? 'Reading' : 'Writing';
}

/** The agent's badge on a file row (full) or an editor tab (compact). */
export function AgentBadge({ activity, compact = false }: { activity: WorkspaceAgentFileActivity | undefined; compact?: boolean }) {
  if (!activity) return null;
  const text = agentBadgeText(activity);
  return (
    <span className={`ws-agent-badge ws-agent-badge-${activity.phase}${compact ? ' ws-agent-badge-compact' : ''}`} title={activity.message} data-agent-badge={text}>
      {compact ? <span className="ws-agent-badge-dot" aria-label={text} /> : text}
    </span>
  );
}
