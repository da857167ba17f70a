import { lazy, useCallback } from 'react';
import { AgentPanel } from '../agent';
import { AnimatedDots, SectionLayout, SidePanel, TabbedSidePanel, useSectionPanels } from '../kit';
import { LibrarySection } from '../library';
import { loadReader } from '../reader';
import { SECTION_LABELS, type SectionId } from './tabs/tabModel';

/** The right panel of a section: its one "Agent" tab. */
export function SectionAgentPanel({ section, open, onOpenChange }: { section: SectionId; open: boolean; onOpenChange: (open: boolean) => void }) {
  const getViewContext = useCallback(
    () => (section === 'venues' ? null : { surface: section, appTab: { kind: 'section', title: SECTION_LABELS[section] } }),
    [section],
  );
  return (
    <TabbedSidePanel
      open={open}
      onOpenChange={onOpenChange}
      tabs={[{ id: 'ai', label: 'Agent', render: (close) => <AgentPanel page={section} hideHeader onClose={close} getViewContext={getViewContext} /> }]}
    />
  );
}

/** A section whose content arrives with its own area: the shared layout with empty panels. */
export function EmptySectionView({ section, active }: { section: SectionId; active: boolean }) {
  const panels = useSectionPanels({ enabled: active });
  return (
    <SectionLayout
      className={`section-view section-${section}`}
      left={<SidePanel side="left" open={panels.leftOpen} onOpenChange={panels.setLeftOpen} header={SECTION_LABELS[section]} />}
      center={<div className="section-center" data-section={section} />}
      right={<SectionAgentPanel section={section} open={panels.rightOpen} onOpenChange={panels.setRightOpen} />}
    />
  );
}

/** A section's body: the area's own view where it exists, else the empty layout. */
export function SectionView({ section, active }: { section: SectionId; active: boolean }) {
  if (section === 'references') return <LibrarySection active={active} />;
  return <EmptySectionView section={section} active={active} />;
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
