import { RefreshCw } from 'lucide-react';
import { AGENT_PROVIDERS, setAgentProvider, setAgentWebAccess, useAgentPresenceVisible, useAgentProvider, useAgentWebAccess, type AgentProvider } from '../../bridge/settings';
import { SegmentedControl, StatusDot } from '../../kit';
import { providerDotColor, providerStatusText, useProviderStatuses, type SettingsAgent } from './agentStatus';
import { SettingsGroup, Switch } from './SettingsDialog';

export interface ProviderLabel {
  id: string;
  displayName: string;
  settingsLabel: string;
}

const capitalised = (id: string) => id.charAt(0).toUpperCase() + id.slice(1);
const fallbackLabels = (): ProviderLabel[] => AGENT_PROVIDERS.map((id) => ({ id, displayName: capitalised(id), settingsLabel: capitalised(id) }));

export function AiSection({ agent, providers = fallbackLabels() }: { agent?: SettingsAgent; providers?: readonly ProviderLabel[] }) {
  const provider = useAgentProvider();
  const webAccess = useAgentWebAccess();
  const [presence, setPresence] = useAgentPresenceVisible();
  const { statuses, refreshing, refresh, canProbe } = useProviderStatuses(agent);
  const checking = statuses.size === 0;
  return (
    <>
      <SettingsGroup title="Default agent" description="Which local agent powers the Agent panel — your own subscription, no API keys.">
        <SegmentedControl size="lg" value={provider} onChange={(id) => setAgentProvider(id as AgentProvider)} options={providers.map((p) => ({ v: p.id, label: p.settingsLabel }))} />
      </SettingsGroup>
      <SettingsGroup title="Local agents">
        <div className="settings-row">
          <span className="settings-group-text">Status of the agents on this computer</span>
          <span style={{ flex: 1 }} />
          <button
            type="button"
            className={`kit-icon-button${refreshing ? ' settings-spin' : ''}`}
            aria-label="Refresh local agent status"
            title="Refresh local agent status"
            disabled={refreshing || !canProbe}
            onClick={() => void refresh()}
          >
            <RefreshCw size={14} />
          </button>
        </div>
        {/* While checking, the rows keep their place (hidden) so the switches below do not move when the statuses arrive. */}
        <div className="settings-agent-rows" data-checking={checking || undefined}>
          {providers.map((p) => {
            const status = statuses.get(p.id) ?? { id: p.id };
            return (
              <div key={p.id} className="settings-list-row" aria-label={checking ? undefined : p.displayName} aria-hidden={checking || undefined}>
                <span className="settings-row">
                  <StatusDot color={providerDotColor(status)} />
                  {p.displayName}
                </span>
                <span className="settings-group-text">{providerStatusText(status)}</span>
              </div>
            );
          })}
          {checking && <div className="settings-status settings-agent-checking">Checking local agents…</div>}
        </div>
      </SettingsGroup>
      <SettingsGroup title="Workspace presence" description="Show where the agent is editing inside the manuscript editor.">
        <Switch label="Agent cursors" description="Display the visible collaborator cursor while agent edits are happening." checked={presence} onChange={setPresence} />
      </SettingsGroup>
      <SettingsGroup title="Web access" description="Allow local agents to use provider web tools for research lookups and CFP pages.">
        <Switch label="Agent web tools" description="When off, Codex and Claude run without WebSearch, WebFetch, or Codex web search." checked={webAccess} onChange={setAgentWebAccess} />
      </SettingsGroup>
    </>
  );
}
