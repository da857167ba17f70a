import type { ReactNode } from 'react';
import { SidePanel, TabbedSidePanel, type SectionPanels } from '../../kit';

export type PlanningPage = 'plan' | 'venues' | 'reviews';

/** The agent panel the frame hands a planning section, told the section's page and what is selected. */
export type PlanningAgentSlot = (view: { page: PlanningPage; viewContext: unknown; close?: () => void }) => ReactNode;

/** The right panel of a planning section: its one "Agent" tab. */
export function SectionAgentPanel({ page, viewContext, agent, panels }: { page: PlanningPage; viewContext: unknown; agent?: PlanningAgentSlot; panels: SectionPanels }) {
  if (!agent) return <SidePanel side="right" open={panels.rightOpen} onOpenChange={panels.setRightOpen} header="Oskel AI" railless />;
  return <TabbedSidePanel open={panels.rightOpen} onOpenChange={panels.setRightOpen} tabs={[{ id: 'agent', label: 'Agent', render: (close) => agent({ page, viewContext, close }) }]} />;
}
