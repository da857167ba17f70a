import { lazy } from 'react';
import { AnimatedDots } from '../kit';
import { LibrarySection } from '../library';
import { loadReader } from '../reader';
import { PlanningSectionView } from './PlanningViews';
import type { SectionId } from './tabs/tabModel';

/** A section's body: the Library or one of the planning sections. */
export function SectionView({ section, active }: { section: SectionId; active: boolean }) {
  if (section === 'references') return <LibrarySection active={active} />;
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
