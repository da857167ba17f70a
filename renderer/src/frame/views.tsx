import { lazy, useCallback, useRef } from 'react';
import { AgentPanel } from '../agent';
import { AnimatedDots } from '../kit';
import { LibrarySection } from '../library';
import type { Paper } from '../library/model';
import { loadReader } from '../reader';
import { PlanningSectionView } from './PlanningViews';
import { SECTION_LABELS, type SectionId } from './tabs/tabModel';

/** The Library's "Agent" tab: questions grounded in the library, told what is selected. */
function LibraryAgentPanel({ selectedIds, selectedPaper }: { selectedIds: string[]; selectedPaper: Paper | null }) {
  const view = useRef({ selectedIds, selectedPaper });
  view.current = { selectedIds, selectedPaper };
  const getViewContext = useCallback(() => {
    const { selectedIds: ids, selectedPaper: paper } = view.current;
    return {
      surface: 'references',
      appTab: { kind: 'section', title: SECTION_LABELS.references },
      references: {
        selectedIds: ids,
        selectionCount: ids.length,
        selectedPaper: paper ? { id: paper.id, title: paper.title, authors: paper.authors, venue: paper.venue, citekey: paper.citekey, year: paper.year, hasPdf: paper.pdf } : undefined,
      },
    };
  }, []);
  return <AgentPanel page="references" hideHeader getViewContext={getViewContext} />;
}

const libraryAgent = (view: { selectedIds: string[]; selectedPaper: Paper | null }) => <LibraryAgentPanel selectedIds={view.selectedIds} selectedPaper={view.selectedPaper} />;

/** A section's body: the Library or one of the planning sections. */
export function SectionView({ section, active }: { section: SectionId; active: boolean }) {
  if (section === 'references') return <LibrarySection active={active} agent={libraryAgent} />;
  return <PlanningSectionView section={section} active={active} />;
}
export const ReaderTab = lazy(() => loadReader().then((m) => ({ default: m.ReaderTab })));

/** A reader tab until the reader's code has loaded. */
export function ReaderLoading() {
  return (
    <div className="reader-loading">
      Opening
      <AnimatedDots />
    </div>
  );
}

export const loadWorkspace = () => import('../workspace');
export const WorkspaceWindow = lazy(() => loadWorkspace().then((m) => ({ default: m.WorkspaceWindow })));
export const WORKSPACE_PRELOAD_MS = 700;

export function WorkspaceLoading({ title }: { title: string }) {
  return (
    <div className="ws-loading">
      <aside className="ws-loading-left">
        <div className="ws-loading-title">{title}</div>
        <div className="ws-loading-text">Loading files...</div>
      </aside>
      <div className="ws-loading-center">Opening workspace...</div>
    </div>
  );
}
