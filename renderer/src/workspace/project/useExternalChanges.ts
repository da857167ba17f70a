// Changes made on disk by others: the buffer check on focus and on the window events that
// mean "files may have changed", and a tree refresh on every `project:changed` of this root.
// A failed refresh is retried on the next change event or focus.
import { useCallback, useEffect, useRef, type RefObject } from 'react';
import { oskel, type ProjectTreeNode } from '../../bridge';
import type { BufferStore } from '../buffers';

export const CHECK_EVENTS = ['focus', 'oskel:bib-synced', 'kivo:version-restored'] as const;

export interface ExternalChangesDeps {
  store: BufferStore;
  rootRef: RefObject<string | null>;
  isActive: boolean;
  treeError: string | null;
  refreshTree: () => Promise<ProjectTreeNode[] | null>;
  closeMissingEditorTabs: (tree: ProjectTreeNode[]) => void;
  renameTabs: (from: string, to: string) => void;
  /** A forced re-index of the folder. */
  reindex: () => void;
  /** Every change of this folder's files on disk, a live session's writes among them. */
  onDiskChange?: () => void;
  /** Runs before each buffer check (a live session puts disk changes into its shared files). */
  beforeBufferCheck?: () => Promise<unknown> | null;
}

export function useExternalChanges({ store, rootRef, isActive, treeError, refreshTree, closeMissingEditorTabs, renameTabs, reindex, onDiskChange, beforeBufferCheck }: ExternalChangesDeps) {
  const latest = useRef({ refreshTree, closeMissingEditorTabs, renameTabs, reindex, onDiskChange, treeError, beforeBufferCheck });
  latest.current = { refreshTree, closeMissingEditorTabs, renameTabs, reindex, onDiskChange, treeError, beforeBufferCheck };

  const checkExternal = useCallback(() => {
    const before = latest.current.beforeBufferCheck?.();
    if (before) void before.catch(() => {}).finally(() => void store.checkExternal());
    else void store.checkExternal();
  }, [store]);
  /** Refreshes the tree and closes tabs of vanished files; the buffer check follows. */
  const refreshAndCheck = useCallback(() => {
    const d = latest.current;
    d.refreshTree()
      .then((tree) => tree && latest.current.closeMissingEditorTabs(tree))
      .catch(() => {})
      .finally(checkExternal);
  }, [checkExternal]);

  useEffect(() => {
    if (isActive) checkExternal();
  }, [isActive, checkExternal]);

  useEffect(() => {
    // After a failed refresh, the next focus tries again.
    const onCheck = () => (latest.current.treeError !== null ? refreshAndCheck() : checkExternal());
    const onFlushed = () => checkExternal();
    CHECK_EVENTS.forEach((e) => window.addEventListener(e, onCheck));
    window.addEventListener('oskel:collab-flushed', onFlushed);
    const stop = oskel()?.project?.onChanged?.((payload) => {
      if (!payload || payload.root !== rootRef.current) return;
      latest.current.onDiskChange?.();
      if (payload.reason === 'project-session-write' && latest.current.treeError === null) return checkExternal();
      if (payload.reason === 'project-rename' && payload.paths?.length === 2) {
        store.rename(payload.paths[0], payload.paths[1]);
        latest.current.renameTabs(payload.paths[0], payload.paths[1]);
      }
      latest.current.reindex();
      refreshAndCheck();
    });
    return () => {
      CHECK_EVENTS.forEach((e) => window.removeEventListener(e, onCheck));
      window.removeEventListener('oskel:collab-flushed', onFlushed);
      stop?.();
    };
  }, [checkExternal, refreshAndCheck, rootRef, store]);

  return { checkExternal, refreshAndCheck };
}
