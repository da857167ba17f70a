import { useCallback, useState } from 'react';
import type { SavedVersion } from '../../bridge';
import { useToast } from '../../kit';
import type { WorkspaceTab } from '../tabs';
import { activeVersionOf, type ActiveVersion } from './versionTab';

export const VERSION_RESTORED_EVENT = 'kivo:version-restored';
export const RESTORE_UNAVAILABLE = 'Restore is unavailable for this folder.';

export interface RestoreCandidate {
  hash: string;
  label: string;
}

export interface VersionRestore {
  activeVersion: ActiveVersion | null;
  restoreCandidate: RestoreCandidate | null;
  restoring: boolean;
  restoreError: string | null;
  requestVersionRestore: () => void;
  cancelVersionRestore: () => void;
  runVersionRestore: () => Promise<void>;
}

export interface VersionRestoreOptions {
  activeTab: WorkspaceTab | undefined;
  currentProjectRoot: string | null;
  project: { restoreVersion?: (root: string, hash: string) => Promise<SavedVersion | null | undefined> } | undefined;
  prepareHistorySnapshot: () => Promise<void>;
  /** The workspace's follow-up; a failure here does not undo a restore that happened. */
  afterHistoryRestore: () => Promise<void>;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error));

/** Restoring the manuscript to the version in the active tab, behind a confirmation. */
export function useVersionRestore({ activeTab, currentProjectRoot, project, prepareHistorySnapshot, afterHistoryRestore }: VersionRestoreOptions): VersionRestore {
  const toast = useToast();
  const activeVersion = activeVersionOf(activeTab, currentProjectRoot);
  const [restoreCandidate, setCandidate] = useState<RestoreCandidate | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [restoreError, setError] = useState<string | null>(null);

  const requestVersionRestore = useCallback(() => {
    if (!activeVersion) return;
    setError(null);
    setCandidate({ hash: activeVersion.hash, label: activeVersion.title });
  }, [activeVersion]);

  const cancelVersionRestore = useCallback(() => setCandidate(null), []);

  const runVersionRestore = useCallback(async () => {
    const root = currentProjectRoot;
    if (!restoreCandidate || !root) return;
    setRestoring(true);
    setError(null);
    try {
      await prepareHistorySnapshot();
      const restore = project?.restoreVersion;
      const reply = restore ? await restore(root, restoreCandidate.hash) : null;
      if (!reply) {
        setError(RESTORE_UNAVAILABLE);
        return;
      }
      window.dispatchEvent(new CustomEvent(VERSION_RESTORED_EVENT, { detail: { root } }));
      try {
        await afterHistoryRestore();
        toast.notify(`Restored "${restoreCandidate.label}" — your previous work was saved as a new version.`, 'info');
      } catch (error) {
        // The files are back already; only the refresh of the views failed.
        toast.notify(`Restored "${restoreCandidate.label}", but the workspace could not refresh: ${messageOf(error)}`, 'info');
      }
      setCandidate(null);
    } catch (error) {
      setError(messageOf(error));
    } finally {
      setRestoring(false);
    }
  }, [currentProjectRoot, restoreCandidate, project, prepareHistorySnapshot, afterHistoryRestore, toast]);

  return { activeVersion, restoreCandidate, restoring, restoreError, requestVersionRestore, cancelVersionRestore, runVersionRestore };
}
