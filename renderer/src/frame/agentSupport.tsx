// The agent as the planning sections, the venue finder and the settings reach it: one place
// that joins them to the agent bridge.
import { useCallback, useRef } from 'react';
import { AGENT_PROVIDER_TABLE, AGENT_PROVIDERS, AgentPanel, providerHas } from '../agent';
import { contractToolLabel } from '../agent/tools/contracts';
import { oskel } from '../bridge';
import type { FinderAgentSupport, PlanningAgentSlot, PlanningPage } from '../planning';
import type { ProviderLabel, SettingsAgent } from './settings';

const bridgeAgent = () => oskel()?.agent as unknown;

/** A planning section's agent tab, told the section's latest view when a message is sent. */
function PlanningAgentPanel({ page, viewContext, close }: { page: PlanningPage; viewContext: unknown; close?: () => void }) {
  const latest = useRef(viewContext);
  latest.current = viewContext;
  const getViewContext = useCallback(() => latest.current as never, []);
  return <AgentPanel page={page} hideHeader onClose={close} getViewContext={getViewContext} />;
}

export const agentSupport: {
  sectionAgent: PlanningAgentSlot | undefined;
  settingsAgent: () => SettingsAgent | undefined;
  providers: readonly ProviderLabel[] | undefined;
  finder: FinderAgentSupport;
} = {
  sectionAgent: (view) => <PlanningAgentPanel page={view.page} viewContext={view.viewContext} close={view.close} />,
  settingsAgent: () => bridgeAgent() as SettingsAgent | undefined,
  providers: AGENT_PROVIDER_TABLE.map((p) => ({ id: p.id, displayName: p.displayName, settingsLabel: p.settingsLabel })),
  finder: {
    get agent() {
      return bridgeAgent() as FinderAgentSupport['agent'];
    },
    providerOrder: AGENT_PROVIDERS,
    hasWebTools: (id) => providerHas(id, 'webTools'),
    contractLabel: contractToolLabel,
  },
};
