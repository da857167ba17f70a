import { createContext, useContext } from 'react';
import { PlanSection, ReviewsSection, VenuesSection, type PlanningAgentSlot } from '../planning';
import { EngineUnavailableNotice } from './EngineUnavailableNotice';
import type { PlanningShell } from './usePlanningShell';

export const PlanningContext = createContext<(PlanningShell & { agent?: PlanningAgentSlot }) | null>(null);

const unavailable = (action: string) => <EngineUnavailableNotice action={action} />;

/** The Plan, Venues or Reviews section, fed by the frame. */
export function PlanningSectionView({ section, active }: { section: 'plan' | 'venues' | 'reviews'; active: boolean }) {
  const shell = useContext(PlanningContext);
  if (!shell) return null;
  if (section === 'plan') return <PlanSection active={active} agent={shell.agent} {...shell.plan} />;
  if (section === 'venues') return <VenuesSection active={active} agent={shell.agent} unavailable={unavailable} {...shell.venues} />;
  return <ReviewsSection active={active} agent={shell.agent} />;
}
