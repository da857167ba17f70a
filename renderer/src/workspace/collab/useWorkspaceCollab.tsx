import { useCallback, useState, type ReactNode } from 'react';
import { Users } from 'lucide-react';
import { oskel, readStoredJson } from '../../bridge';
import { CollabPanel } from './CollabPanel';
import { displayNameFrom, PROFILE_KEY } from './collabRules';
import { useCollab, type CollabState } from './useCollab';
import { useCollabBinding, type CollabBinding } from './useCollabBinding';

export interface WorkspaceCollabDeps {
  root: string | null;
  activePath: string | null;
  /** The active file's buffer text, null while it loads. */
  activeContent: string | null;
  getAnchor: () => number | null;
  onJump: (line: number) => void;
}

export interface WorkspaceCollab {
  collab: CollabState;
  binding: CollabBinding | null;
  /** The toolbar control that shows the panel. */
  toggle: ReactNode;
  panel: ReactNode | null;
}

/** The workspace's live session: its controller, the editor binding, the panel and its control. */
export function useWorkspaceCollab({ root, activePath, activeContent, getAnchor, onJump }: WorkspaceCollabDeps): WorkspaceCollab {
  const displayName = displayNameFrom(readStoredJson(PROFILE_KEY));
  const collab = useCollab(root, displayName, oskel()?.project);
  const binding = useCollabBinding(collab, activePath, activeContent);
  const [shown, setShown] = useState(false);
  const close = useCallback(() => setShown(false), []);
  const live = collab.status !== 'off';
  return {
    collab,
    binding,
    toggle: (
      <button
        type="button"
        className={`ws-toolbar-button${live ? ' ws-on' : ''}`}
        title="Live session"
        aria-label="Live session"
        aria-pressed={shown}
        data-collab-status={collab.status}
        onClick={() => setShown((s) => !s)}
      >
        <Users size={14} /> {live ? `Live · ${collab.participants.length}` : 'Live'}
      </button>
    ),
    panel: shown ? <CollabPanel collab={collab} activePath={activePath} displayName={displayName} getAnchor={getAnchor} onJump={onJump} onClose={close} /> : null,
  };
}
