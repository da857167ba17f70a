import { memo, type ReactNode } from 'react';
import { EmptyState, TabbedSidePanel } from '../../kit';
import { PaperDetailPanel } from './PaperDetailPanel';
import { SelectionSummary } from './SelectionSummary';
import type { InspectorProps } from './types';

export type InspectorTab = 'ai' | 'details';

/** What the "Agent" tab shows; the agent panel plugs in here. */
export type AgentSlot = (view: { selectedIds: string[]; selectedPaper: InspectorProps['selectedPaper'] }) => ReactNode;

interface LibraryInspectorProps extends InspectorProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tab: InspectorTab;
  onTab: (tab: InspectorTab) => void;
  agent?: AgentSlot;
}

/** The Library's right panel: the agent, and the details of the selection. */
export const LibraryInspector = memo(function LibraryInspector({ open, onOpenChange, tab, onTab, agent, ...ctx }: LibraryInspectorProps) {
  const details = () =>
    ctx.selectedIds.length > 1 ? (
      <SelectionSummary ctx={ctx} />
    ) : ctx.selectedPaper ? (
      <PaperDetailPanel paper={ctx.selectedPaper} ctx={ctx} />
    ) : (
      <EmptyState title="Select a paper to see its details." />
    );
  return (
    <TabbedSidePanel
      open={open}
      onOpenChange={onOpenChange}
      value={tab}
      onChange={(id) => onTab(id as InspectorTab)}
      tabs={[
        { id: 'ai', label: 'Agent', render: () => agent?.({ selectedIds: ctx.selectedIds, selectedPaper: ctx.selectedPaper }) ?? <div className="lib-agent-slot" data-slot="library-agent" /> },
        { id: 'details', label: 'Detail', render: details },
      ]}
    />
  );
});
