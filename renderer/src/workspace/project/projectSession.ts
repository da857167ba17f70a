// The project of one workspace: adopting the one the frame opened, opening a folder, and
// refreshing its tree. Late replies for a folder that is no longer the one asked for are
// dropped; a failed refresh keeps the project open (the next refresh retries).
import { createEmitter, errorText, type OpenedProject, type ProjectTreeNode } from '../../bridge';

export const placeholderName = (root: string) => root.replace(/[/\\]+$/, '').split(/[/\\]/).pop() || root;

export interface ProjectBridge {
  openRoot?: (root: string) => Promise<OpenedProject | null>;
  tree?: (root: string) => Promise<ProjectTreeNode[]>;
}

export interface ProjectSnapshot {
  project: OpenedProject | null;
  busy: boolean;
  /** Opening the folder failed: there is no project. */
  openError: string | null;
  /** The last tree refresh failed; the project stays open. */
  treeError: string | null;
}

/** The open root: none while opening, after a failed open, or without a project. */
export const openRootOf = (s: ProjectSnapshot) => (s.project && !s.busy && !s.openError ? s.project.root : null);

export class ProjectSession {
  private snapshot: ProjectSnapshot = { project: null, busy: false, openError: null, treeError: null };
  private readonly changed = createEmitter<void>();
  // The folder asked for last: replies for any other are late.
  private wanted: string | null = null;

  constructor(private readonly bridge: () => ProjectBridge | undefined) {}

  subscribe = (fn: () => void) => this.changed.subscribe(fn);
  getSnapshot = () => this.snapshot;
  root = () => openRootOf(this.snapshot);

  private set(patch: Partial<ProjectSnapshot>) {
    this.snapshot = { ...this.snapshot, ...patch };
    this.changed.emit();
  }

  /** Takes a project the frame has already opened. */
  adopt(project: OpenedProject) {
    this.wanted = project.root;
    this.set({ project, busy: false, openError: null, treeError: null });
  }

  /** Opens `folder`; a placeholder shows its name meanwhile. */
  async open(folder: string): Promise<void> {
    const openRoot = this.bridge()?.openRoot;
    if (!openRoot) return;
    const placeholder: OpenedProject = { root: folder, name: placeholderName(folder), tree: [] };
    this.wanted = folder;
    this.set({ project: placeholder, busy: true, openError: null, treeError: null });
    try {
      const reply = await openRoot(folder);
      if (this.wanted !== folder) return;
      if (reply) {
        this.wanted = reply.root;
        this.set({ project: reply, busy: false });
      } else this.set({ project: this.snapshot.project === placeholder ? null : this.snapshot.project, busy: false });
    } catch (error) {
      if (this.wanted === folder) this.set({ openError: errorText(error), busy: false });
    }
  }

  /** The fresh tree of the open root, or null without one; rejects (and records the message) on failure. */
  async refreshTree(): Promise<ProjectTreeNode[] | null> {
    const tree = this.bridge()?.tree;
    const at = this.root();
    if (!tree || !at) return null;
    try {
      const nodes = await tree(at);
      const project = this.snapshot.project;
      if (this.root() === at && project) this.set({ project: { ...project, tree: nodes }, treeError: null });
      return nodes;
    } catch (error) {
      if (this.root() === at) this.set({ treeError: errorText(error) });
      throw error;
    }
  }
}
