// Taking a project: adopting the one the frame opened, opening a folder on request (after the
// discard question), and refreshing its tree. Late replies for a root that is no longer
// current are dropped.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { errorText, oskel, type OpenedProject, type ProjectTreeNode } from '../../bridge';

export const placeholderName = (root: string) => root.replace(/[/\\]+$/, '').split(/[/\\]/).pop() || root;

export interface ProjectRequest {
  openRoot: string | null;
  openedProject: OpenedProject | null;
  openRootRequestId?: string | number;
  /** Asks before unsaved edits of the current folder are dropped for another one. */
  mayLeave: () => Promise<boolean>;
}

export interface WorkspaceProject {
  project: OpenedProject | null;
  busy: boolean;
  /** Opening the folder failed: there is no project. */
  openError: string | null;
  /** The last tree refresh failed; the project stays open and the next refresh retries. */
  treeError: string | null;
  /** The open root, or null while opening, after a failed open, or without a project. */
  root: string | null;
  rootRef: RefObject<string | null>;
  /** The fresh tree, or null without a project; rejects (and records the message) on failure. */
  refreshTree: () => Promise<ProjectTreeNode[] | null>;
}

export function useWorkspaceProject({ openRoot, openedProject, openRootRequestId, mayLeave }: ProjectRequest): WorkspaceProject {
  const [project, setProject] = useState<OpenedProject | null>(null);
  const [busy, setBusy] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const [treeError, setTreeError] = useState<string | null>(null);
  const root = project && !busy && !openError ? project.root : null;
  const rootRef = useRef<string | null>(root);
  rootRef.current = root;
  // The folder asked for last: replies for any other are late and dropped.
  const wanted = useRef<string | null>(null);

  const take = useCallback((next: OpenedProject | null) => {
    wanted.current = next?.root ?? null;
    setTreeError(null);
    setProject(next);
  }, []);

  const openProjectAt = useCallback(
    async (folder: string) => {
      const bridge = oskel()?.project;
      if (!bridge?.openRoot) return;
      const placeholder = { root: folder, name: placeholderName(folder), tree: [] };
      take(placeholder);
      setBusy(true);
      setOpenError(null);
      try {
        const reply = await bridge.openRoot(folder);
        if (wanted.current !== folder) return;
        if (reply) take(reply);
        else setProject((p) => (p === placeholder ? null : p));
      } catch (error) {
        if (wanted.current === folder) setOpenError(errorText(error));
      } finally {
        if (wanted.current === folder) setBusy(false);
      }
    },
    [take],
  );

  const adopted = useRef<string | null>(null);
  useEffect(() => {
    if (openedProject && openedProject.root !== project?.root && adopted.current !== openedProject.root) {
      adopted.current = openedProject.root;
      take(openedProject);
      setBusy(false);
      setOpenError(null);
    }
  }, [openedProject, project?.root, take]);

  const lastRequest = useRef<string | null>(null);
  const requestSeq = useRef(0);
  const latest = useRef({ project, mayLeave, openProjectAt });
  latest.current = { project, mayLeave, openProjectAt };
  useEffect(() => {
    if (!openRoot || openRoot === openedProject?.root) return;
    const key = `${openRootRequestId ?? 'root'}:${openRoot}`;
    if (key === lastRequest.current) return;
    lastRequest.current = key;
    const { project: current, mayLeave: ask, openProjectAt: open } = latest.current;
    if (openRoot === current?.root) return;
    const seq = ++requestSeq.current;
    if (!current) {
      void open(openRoot);
      return;
    }
    void ask().then((ok) => {
      if (ok && seq === requestSeq.current) void open(openRoot);
    });
  }, [openRoot, openRootRequestId, openedProject?.root]);

  const refreshTree = useCallback(async () => {
    const bridge = oskel()?.project;
    const at = rootRef.current;
    if (!bridge?.tree || !at) return null;
    try {
      const tree = await bridge.tree(at);
      if (rootRef.current === at) {
        setProject((p) => (p && p.root === at ? { ...p, tree } : p));
        setTreeError(null);
      }
      return tree;
    } catch (error) {
      if (rootRef.current === at) setTreeError(errorText(error));
      throw error;
    }
  }, []);

  return { project, busy, openError, treeError, root, rootRef, refreshTree };
}
