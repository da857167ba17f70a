import { useRef, useState } from 'react';
import { Popover, StatusDot } from '../../kit';
import type { AgentModel, AgentProviderStatus } from '../client/types';
import { AGENT_PROVIDER_TABLE, PROVIDER_DISPLAY_ORDER, providerInfo, type AgentProviderId } from '../providers';

export const isReady = (status: AgentProviderStatus | undefined) => status === undefined || (status.installed && status.authenticated);

/** The models of each provider in display order, the default first. */
export function modelGroups(models: AgentModel[]): Array<{ provider: AgentProviderId; models: AgentModel[] }> {
  return PROVIDER_DISPLAY_ORDER.map((provider) => {
    const own = models.filter((m) => m.provider === provider);
    return { provider, models: [...own.filter((m) => m.isDefault), ...own.filter((m) => !m.isDefault)] };
  }).filter((g) => g.models.length > 0);
}

interface ModelPickerProps {
  provider: AgentProviderId;
  modelId: string | undefined;
  modelLabel: string | undefined;
  ready: boolean;
  statuses: Map<string, AgentProviderStatus>;
  models: AgentModel[];
  loaded: boolean;
  onPick: (model: AgentModel) => void;
}

export function ModelPicker({ provider, modelId, modelLabel, ready, statuses, models, loaded, onPick }: ModelPickerProps) {
  const [open, setOpen] = useState(false);
  const groups = modelGroups(models);
  const button = useRef<HTMLButtonElement | null>(null);
  // A menu closed from the keyboard hands the focus back to its button, not to the page.
  const menu = useRef<HTMLDivElement | null>(null);
  const close = () => {
    const hadFocus = !!menu.current?.contains(document.activeElement);
    setOpen(false);
    if (hadFocus) button.current?.focus();
  };
  return (
    <span className="agent-model-picker">
      <button ref={button} type="button" className="agent-model-button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <StatusDot tone={ready ? 'success' : 'warning'} />
        <span>{modelLabel ?? providerInfo(provider).displayName}</span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <Popover onClose={close} closeOnEscape trigger={button} anchorClassName="agent-model-menu-anchor" placement="above" role="menu">
          <div className="agent-model-menu" ref={menu}>
            {!loaded ? (
              <div className="agent-model-empty">Loading models…</div>
            ) : groups.length === 0 ? (
              <div className="agent-model-empty">{`No models — sign in to ${AGENT_PROVIDER_TABLE.map((p) => p.displayName).join(' or ')}.`}</div>
            ) : (
              groups.map((g) => (
                <div key={g.provider} className="agent-model-group">
                  <div className="agent-model-vendor">{providerInfo(g.provider).vendorName}</div>
                  {g.models.map((m) => {
                    const status = statuses.get(m.provider);
                    const usable = isReady(status);
                    const chosen = m.provider === provider && (m.id === modelId || (modelId === undefined && m.isDefault === true));
                    return (
                      <button
                        key={`${m.provider}/${m.id}`}
                        type="button"
                        role="menuitem"
                        className="agent-model-item"
                        disabled={!usable}
                        title={m.detail}
                        onClick={() => {
                          close();
                          onPick(m);
                        }}
                      >
                        <span>{m.label}</span>
                        {m.isDefault && <span className="agent-model-tag">default</span>}
                        {chosen && <span aria-label="chosen">✓</span>}
                      </button>
                    );
                  })}
                </div>
              ))
            )}
          </div>
        </Popover>
      )}
    </span>
  );
}
