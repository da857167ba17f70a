// What the workspace offers the panels that plug into it (version history, references, the
// agent): the open folder, its buffers and the operations on them. Read with `useWorkspace`.
import { createContext, useContext } from 'react';
import type { OpenedProject, ProjectTreeNode } from '../bridge';
import type { BufferStore } from './buffers';
import type { WorkspaceTab } from './tabs';

export interface WorkspaceApi {
  project: OpenedProject | null;
  /** The open root, or null. */
  root: string | null;
  mainTex: string | null;
  activePath: string | null;
  buffers: BufferStore;
  openEditorPreviewTab: (path: string) => void;
  openEditorPinnedTab: (path: string) => void;
  openTab: (tab: Omit<WorkspaceTab, 'preview'>) => void;
  closeWorkspaceTab: (id: string) => Promise<void>;
  chooseMainTex: (path: string) => void;
  saveFile: (path: string) => Promise<void>;
  refreshTree: () => Promise<ProjectTreeNode[] | null>;
  closeMissingEditorTabs: (tree: ProjectTreeNode[]) => void;
  onRevealSource: (relPath: string, line: number) => void;
  /** Before a version is saved or restored: fails on disk conflicts, else saves every dirty buffer. */
  prepareHistorySnapshot: () => Promise<void>;
  /** After a restore: the tree, tabs, compile output, index and buffers follow the disk. */
  afterHistoryRestore: () => Promise<void>;
}

export const WorkspaceContext = createContext<WorkspaceApi | null>(null);

/** The workspace around a panel; throws outside one, where a panel cannot work. */
export function useWorkspace(): WorkspaceApi {
  const api = useContext(WorkspaceContext);
  if (!api) throw new Error('useWorkspace used outside a WorkspaceWindow');
  return api;
}
