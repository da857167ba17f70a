// The file operations of the tree: each runs the native command, refreshes the tree and
// brings the tabs and buffers in line with it.
import { useMemo, useRef, type RefObject } from 'react';
import { oskel, type ProjectTreeNode } from '../../bridge';
import type { BufferStore } from '../buffers';
import type { TreeOperations } from '../sidebar/FileTree';
import type { WorkspaceTab } from '../tabs';

export interface TreeOperationDeps {
  store: BufferStore;
  rootRef: RefObject<string | null>;
  refreshTree: () => Promise<ProjectTreeNode[] | null>;
  closeMissingEditorTabs: (tree: ProjectTreeNode[]) => void;
  closeWhere: (drop: (tab: WorkspaceTab) => boolean) => void;
  currentActivePath: () => string | null;
  openEditorPreviewTab: (path: string) => void;
  openEditorPinnedTab: (path: string) => void;
}

const NO_WORKSPACE = 'No workspace is open';

export function useTreeOperations(deps: TreeOperationDeps): TreeOperations {
  const latest = useRef(deps);
  latest.current = deps;
  return useMemo(() => {
    const need = () => {
      const bridge = oskel()?.project;
      const root = latest.current.rootRef.current;
      if (!bridge || !root) throw NO_WORKSPACE;
      return [bridge, root] as const;
    };
    const refreshAndClose = async () => {
      const tree = await latest.current.refreshTree();
      if (tree) latest.current.closeMissingEditorTabs(tree);
    };
    return {
      async createFile(parent, name) {
        const [bridge, root] = need();
        const path = await bridge.createFile!(root, parent, name);
        await latest.current.refreshTree();
        latest.current.openEditorPreviewTab(path);
      },
      async createFolder(parent, name) {
        const [bridge, root] = need();
        await bridge.createFolder!(root, parent, name);
        await latest.current.refreshTree();
      },
      async rename(path, newName) {
        const [bridge, root] = need();
        const d = latest.current;
        const wasActive = d.currentActivePath() === path;
        const next = await bridge.rename!(root, path, newName);
        // The buffers move with the files, unsaved edits included; their old tabs close.
        d.store.rename(path, next);
        d.closeWhere((t) => t.kind === 'editor' && (t.payload.path === path || String(t.payload.path).startsWith(`${path}/`)));
        await refreshAndClose();
        if (wasActive) latest.current.openEditorPreviewTab(next);
      },
      async trash(path) {
        const [bridge, root] = need();
        await bridge.trash!(root, path);
        await refreshAndClose();
      },
      async reveal(path) {
        const [bridge, root] = need();
        await bridge.revealPath!(root, path);
      },
      previewFile: (path) => latest.current.openEditorPreviewTab(path),
      pinFile: (path) => latest.current.openEditorPinnedTab(path),
    };
  }, []);
}
