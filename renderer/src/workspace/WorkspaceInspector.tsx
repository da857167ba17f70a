// The workspace's right-hand panel. Each tab is a view that plugs in (the agent panel); with no
// tab the panel is absent.
import { useState } from 'react';
import { TabbedSidePanel, type SidePanelTab } from '../kit';

export type InspectorTab = SidePanelTab;

export interface WorkspaceInspectorProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tabs: InspectorTab[];
}

export function WorkspaceInspector({ open, onOpenChange, tabs }: WorkspaceInspectorProps) {
  const [current, setCurrent] = useState<string | undefined>(undefined);
  if (tabs.length === 0) return null;
  return <TabbedSidePanel open={open} onOpenChange={onOpenChange} tabs={tabs} value={current} onChange={setCurrent} />;
}
