import { useCallback, useRef, type ReactNode } from 'react';
import { oskel, type VersionEntry } from '../../bridge';
import type { WorkspaceTab } from '../tabs';
import { HistoryButton } from './HistoryButton';
import { RestoreVersionDialog } from './RestoreVersionDialog';
import { useVersionRestore } from './useVersionRestore';
import { VERSION_TAB_ID, versionTab } from './versionTab';
import { VersionDiffView } from './VersionDiffView';

export interface WorkspaceHistoryDeps {
  root: string | null;
  activeTab: WorkspaceTab | undefined;
  openTab: (tab: Omit<WorkspaceTab, 'preview'>) => void;
  closeTab: (id: string) => void;
  /** Shows the whole manuscript (no tab active). */
  showManuscript: () => void;
  hasConflicts: boolean;
  prepareHistorySnapshot: () => Promise<void>;
  afterHistoryRestore: () => Promise<void>;
}

export interface WorkspaceHistory {
  /** The toolbar's History button. */
  button: ReactNode;
  /** The version tab's view while it is the active tab, else null. */
  view: ReactNode | null;
  dialog: ReactNode | null;
}

/** The workspace's version history: the button, the version tab and restoring. */
export function useWorkspaceHistory({ root, activeTab, openTab, closeTab, showManuscript, hasConflicts, prepareHistorySnapshot, afterHistoryRestore }: WorkspaceHistoryDeps): WorkspaceHistory {
  const restore = useVersionRestore({ activeTab, currentProjectRoot: root, project: oskel()?.project, prepareHistorySnapshot, afterHistoryRestore });
  // The whole manuscript is no tab: closing the version tab would land on the tab before it
  // (often main.tex's own), so remember that the user came from the manuscript.
  const fromManuscript = useRef(false);
  const onOpenVersion = useCallback(
    (version: VersionEntry, path?: string) => {
      if (!root) return;
      // Another version replaces the one shown: the user still came from where the first was opened.
      if (activeTab?.kind !== 'version') fromManuscript.current = !activeTab;
      openTab(versionTab(root, version, path));
    },
    [root, activeTab, openTab],
  );
  const onClose = () => {
    // Leaving the version tab first: closing an inactive tab activates nothing else.
    if (fromManuscript.current) showManuscript();
    closeTab(VERSION_TAB_ID);
  };
  const active = restore.activeVersion;
  return {
    button: <HistoryButton projectRoot={root} onOpenVersion={onOpenVersion} hasHistoryConflicts={hasConflicts} activeVersionHash={active?.hash ?? null} />,
    view: active ? (
      <VersionDiffView
        root={active.root}
        hash={active.hash}
        revealPath={active.revealPath}
        onRequestRestore={restore.requestVersionRestore}
        onClose={onClose}
        restoring={restore.restoring}
        restoreDisabled={hasConflicts}
      />
    ) : null,
    dialog: restore.restoreCandidate ? (
      <RestoreVersionDialog versionName={restore.restoreCandidate.label} busy={restore.restoring} error={restore.restoreError} onCancel={restore.cancelVersionRestore} onRestore={() => void restore.runVersionRestore()} />
    ) : null,
  };
}
