// The workspace's left panel: the outline, the files of the folder, the references and the
// project search, one view at a time.
import { useState, type ReactNode } from 'react';
import type { OpenedProject, ProjectSearchResult } from '../../bridge';
import { PanelCollapseButton, SegmentedControl, SidePanel } from '../../kit';
import { OutlinePanel, type OutlinePanelProps } from '../editor/OutlinePanel';
import { FileTree, type TreeOperations } from './FileTree';
import { ProjectSearchPanel, type SearchRun } from './ProjectSearchPanel';
import type { IndexingStatus } from './useProjectIndexing';

export type SidebarView = 'outline' | 'files' | 'references' | 'search';
const SIDEBAR_VIEWS: { v: SidebarView; label: string; title?: string }[] = [
  { v: 'outline', label: 'Outline' },
  { v: 'files', label: 'Files' },
  { v: 'references', label: 'Refs', title: 'References' },
  { v: 'search', label: 'Search' },
];

type SearchMatch = ProjectSearchResult['files'][number]['matches'][number];

export interface FilesViewProps {
  project: OpenedProject | null;
  busy: boolean;
  /** The message of a failed open or tree refresh. */
  error: string | null;
  indexing: IndexingStatus;
  /** The highlighted file (none while the assembled manuscript is shown). */
  activePath: string | null;
  ops: TreeOperations;
  /** A badge at the end of a file's row (the agent's file activity). */
  fileBadge?: (path: string) => ReactNode;
}

export interface WorkspaceSidebarProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  outline: OutlinePanelProps;
  files: FilesViewProps;
  search: { root: string | null; run?: SearchRun; onOpenMatch: (path: string, match: SearchMatch) => void; revision?: number };
  /** The references view (empty until the references panel fills it). */
  references?: ReactNode;
  /** Reports the chosen view (the agent's view context names it). */
  onViewChange?: (view: SidebarView) => void;
}

export function WorkspaceSidebar({ open, onOpenChange, outline, files, search, references, onViewChange }: WorkspaceSidebarProps) {
  const [view, setView] = useState<SidebarView>('outline');
  const choose = (next: SidebarView) => {
    setView(next);
    onViewChange?.(next);
  };
  return (
    <SidePanel
      side="left"
      open={open}
      onOpenChange={onOpenChange}
      initial={240}
      min={176}
      max={360}
      headerSlot={
        <div className="ws-sidebar-tabs">
          <SegmentedControl value={view} onChange={choose} options={SIDEBAR_VIEWS} />
          <PanelCollapseButton side="left" onPress={() => onOpenChange(false)} />
        </div>
      }
    >
      <div className="ws-sidebar">
        <div className="ws-sidebar-body">
          {view === 'outline' && <OutlinePanel {...outline} />}
          {view === 'files' && <FilesView {...files} />}
          {view === 'references' && <div className="ws-side-refs">{references}</div>}
          {view === 'search' && <ProjectSearchPanel root={search.root} search={search.run} revision={search.revision} onOpenMatch={search.onOpenMatch} />}
        </div>
      </div>
    </SidePanel>
  );
}

function FilesView({ project, busy, error, indexing, activePath, ops, fileBadge }: FilesViewProps) {
  if (!project) return <div className="ws-files"><div className="ws-side-empty">{error ?? (busy ? 'Opening project…' : 'No files in this workspace yet.')}</div></div>;
  return (
    <div className="ws-files">
      {/* One line whatever its words: the tree below must not jump when indexing ends. */}
      <div className="ws-files-header" title={project.root}>
        <span className="ws-files-name">{project.name}</span>
        {indexing.status === 'indexing' && <span className="ws-dim ws-files-state">· indexing…</span>}
        {indexing.status === 'error' && (
          <span className="ws-dim ws-files-state" title={indexing.detail ?? undefined}>
            · index failed
          </span>
        )}
      </div>
      {error && (
        <div className="ws-error" role="alert">
          {error}
        </div>
      )}
      {busy && project.tree.length === 0 ? <div className="ws-side-empty">Loading files…</div> : <FileTree tree={project.tree} activePath={activePath} ops={ops} badge={fileBadge} />}
    </div>
  );
}
