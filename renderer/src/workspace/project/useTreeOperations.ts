// The file operations of the tree: each runs the native command, refreshes the tree and
// brings the tabs and buffers in line with it.
import { useMemo, useRef, type RefObject } from 'react';
import { oskel, type ProjectTreeNode } from '../../bridge';
import type { BufferStore } from '../buffers';
import type { TreeOperations } from '../sidebar/FileTree';

export interface TreeOperationDeps {
  store: BufferStore;
  rootRef: RefObject<string | null>;
  refreshTree: () => Promise<ProjectTreeNode[] | null>;
  closeMissingEditorTabs: (tree: ProjectTreeNode[]) => void;
  renameTabs: (from: string, to: string) => void;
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
        const next = await bridge.rename!(root, path, newName);
        // Buffers and tabs move with the files, unsaved edits included.
        latest.current.store.rename(path, next);
        latest.current.renameTabs(path, next);
        await refreshAndClose();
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
