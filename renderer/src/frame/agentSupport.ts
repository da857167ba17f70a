// The agent as the planning sections, the venue finder and the settings reach it: one place
// that joins them to the agent bridge.
import { oskel } from '../bridge';
import { AGENT_PROVIDERS } from '../bridge/settings';
import type { FinderAgentSupport, PlanningAgentSlot } from '../planning';
import type { ProviderLabel, SettingsAgent } from '../settings';

const bridgeAgent = () => oskel()?.agent as unknown;

export const agentSupport: {
  sectionAgent: PlanningAgentSlot | undefined;
  settingsAgent: () => SettingsAgent | undefined;
  providers: readonly ProviderLabel[] | undefined;
  finder: FinderAgentSupport;
} = {
  sectionAgent: undefined,
  settingsAgent: () => bridgeAgent() as SettingsAgent | undefined,
  providers: undefined,
  finder: {
    get agent() {
      return bridgeAgent() as FinderAgentSupport['agent'];
    },
    providerOrder: AGENT_PROVIDERS,
    hasWebTools: () => true,
    contractLabel: () => undefined,
  },
};
