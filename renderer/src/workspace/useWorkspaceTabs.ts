// The workspace's tab state and the operations on it that load or drop buffers.
import { useCallback, useMemo, useRef, useState } from 'react';
import type { ProjectTreeNode } from '../bridge';
import type { BufferStore } from './buffers';
import { activateTab, closeTab, closeTabsWhere, editorTab, EMPTY_TABS, fileName, openPreviewTab, openTab, pinTab, renameTabs, tabPath, type TabState, type WorkspaceTab } from './tabs';

export function filesOf(tree: ProjectTreeNode[]): Set<string> {
  const out = new Set<string>();
  const walk = (nodes: ProjectTreeNode[]) => nodes.forEach((n) => (n.type === 'dir' ? walk(n.children ?? []) : out.add(n.path)));
  walk(tree);
  return out;
}

export interface WorkspaceTabs {
  tabs: TabState;
  activeTab: WorkspaceTab | undefined;
  /** The file of the active editor tab, or null. */
  activePath: string | null;
  openEditorPreviewTab: (path: string) => void;
  openEditorPinnedTab: (path: string) => void;
  /** Opens a file as a preview tab even when it is the main file (reveals fall back to this). */
  openFilePreview: (path: string) => void;
  openTab: (tab: Omit<WorkspaceTab, 'preview'>) => void;
  activate: (id: string) => void;
  pin: (id: string) => void;
  /** Leaves the file tabs for the assembled manuscript (an active preview tab goes). */
  showManuscript: () => void;
  closeWorkspaceTab: (id: string) => Promise<void>;
  closeWhere: (drop: (tab: WorkspaceTab) => boolean) => void;
  /** Tabs of a renamed file or folder follow it. */
  renameTabs: (from: string, to: string) => void;
  /** Closes tabs of files that left the tree; a dirty buffer keeps its tab so the edits survive. */
  closeMissingEditorTabs: (tree: ProjectTreeNode[]) => void;
}

export function useWorkspaceTabs(store: BufferStore, mainTex: string | null, confirmDiscard: (paths: string[]) => Promise<boolean>): WorkspaceTabs {
  const [tabs, setTabs] = useState<TabState>(EMPTY_TABS);
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const activeTab = tabs.tabs.find((t) => t.id === tabs.activeId);
  const activePath = tabPath(activeTab);

  const openEditorPinnedTab = useCallback(
    (path: string) => {
      void store.open(path);
      setTabs((s) => openTab(s, editorTab(path)));
    },
    [store],
  );
  const openFilePreview = useCallback(
    (path: string) => {
      void store.open(path);
      setTabs((s) => openPreviewTab(s, editorTab(path)));
    },
    [store],
  );
  const showManuscript = useCallback(() => setTabs((s) => ({ tabs: s.tabs.filter((t) => !t.preview || t.id !== s.activeId), activeId: null })), []);
  const openEditorPreviewTab = useCallback(
    (path: string) => {
      void store.open(path);
      if (path === mainTex) return showManuscript();
      if (fileName(path).toLowerCase() === 'main.tex') setTabs((s) => openTab(s, editorTab(path)));
      else setTabs((s) => openPreviewTab(s, editorTab(path)));
    },
    [store, mainTex, showManuscript],
  );

  const closeWorkspaceTab = useCallback(
    async (id: string) => {
      const path = tabPath(tabsRef.current.tabs.find((t) => t.id === id));
      if (path && store.get(path)?.dirty && !(await confirmDiscard([path]))) return;
      setTabs((s) => closeTab(s, id));
      if (path) store.drop(path);
    },
    [store, confirmDiscard],
  );

  const closeWhere = useCallback((drop: (tab: WorkspaceTab) => boolean) => setTabs((s) => closeTabsWhere(s, drop)), []);
  const closeMissingEditorTabs = useCallback(
    (tree: ProjectTreeNode[]) => {
      const present = filesOf(tree);
      setTabs((s) => closeTabsWhere(s, (t) => t.kind === 'editor' && store.isGone(t.payload.path as string, present)));
      store.forgetVanished(present);
    },
    [store],
  );

  return useMemo(
    () => ({
      tabs,
      activeTab,
      activePath,
      openEditorPreviewTab,
      openEditorPinnedTab,
      openFilePreview,
      openTab: (tab) => setTabs((s) => openTab(s, tab)),
      activate: (id) => setTabs((s) => activateTab(s, id)),
      pin: (id) => setTabs((s) => pinTab(s, id)),
      showManuscript,
      closeWorkspaceTab,
      closeWhere,
      renameTabs: (from, to) => setTabs((s) => renameTabs(s, from, to)),
      closeMissingEditorTabs,
    }),
    [tabs, activeTab, activePath, openEditorPreviewTab, openEditorPinnedTab, openFilePreview, showManuscript, closeWorkspaceTab, closeWhere, closeMissingEditorTabs],
  );
}
