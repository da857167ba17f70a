// Taking a project for the workspace: the frame's opened project, or a folder asked for by
// `openRoot` (after the discard question when another folder has unsaved edits).
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { oskel, type OpenedProject } from '../../bridge';
import { openRootOf, ProjectSession, type ProjectSnapshot } from './projectSession';

export { placeholderName } from './projectSession';

export interface ProjectRequest {
  openRoot: string | null;
  openedProject: OpenedProject | null;
  openRootRequestId?: string | number;
  /** Asks before unsaved edits of the current folder are dropped for another one. */
  mayLeave: () => Promise<boolean>;
}

export interface WorkspaceProject extends ProjectSnapshot {
  session: ProjectSession;
  /** The open root, or null while opening, after a failed open, or without a project. */
  root: string | null;
}

export function useWorkspaceProject({ openRoot, openedProject, openRootRequestId, mayLeave }: ProjectRequest): WorkspaceProject {
  const session = useMemo(() => new ProjectSession(() => oskel()?.project), []);
  const snapshot = useSyncExternalStore(session.subscribe, session.getSnapshot);

  const adopted = useRef<string | null>(null);
  useEffect(() => {
    if (openedProject && openedProject.root !== session.getSnapshot().project?.root && adopted.current !== openedProject.root) {
      adopted.current = openedProject.root;
      session.adopt(openedProject);
    }
  }, [openedProject, session]);

  const lastRequest = useRef<string | null>(null);
  const requestSeq = useRef(0);
  const ask = useRef(mayLeave);
  ask.current = mayLeave;
  useEffect(() => {
    if (!openRoot || openRoot === openedProject?.root) return;
    const key = `${openRootRequestId ?? 'root'}:${openRoot}`;
    if (key === lastRequest.current) return;
    lastRequest.current = key;
    const current = session.getSnapshot().project;
    if (openRoot === current?.root) return;
    const seq = ++requestSeq.current;
    if (!current) {
      void session.open(openRoot);
      return;
    }
    // An answer that arrives after a newer request is ignored.
    void ask.current().then((ok) => {
      if (ok && seq === requestSeq.current) void session.open(openRoot);
    });
  }, [openRoot, openRootRequestId, openedProject?.root, session]);

  return { ...snapshot, session, root: openRootOf(snapshot) };
}
