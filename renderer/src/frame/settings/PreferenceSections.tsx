import { useEffect, useState } from 'react';
import { useEngineClient, useEngineStatus } from '../../bridge';
import { CHAT_TEXT_SIZES, CITATION_STYLES, useChatTextSize, useCitationStyle, useEmailDigestEnabled, useRemindersEnabled } from '../../bridge/settings';
import { Button, SegmentedControl, setTheme, StatusDot, useTheme } from '../../kit';
import { offlineState } from '../../library/model';
import type { SettingsAgent } from './agentStatus';
import { useMcpStatuses } from './agentStatus';
import { SettingsGroup, Switch } from './SettingsDialog';

export const THEME_OPTIONS = [
  { v: 'system', label: 'System' },
  { v: 'light', label: 'Light' },
  { v: 'dark', label: 'Dark' },
] as const;

export function ThemeControl({ size = 'lg' }: { size?: 'sm' | 'lg' }) {
  const theme = useTheme();
  return <SegmentedControl size={size} value={theme} onChange={(v) => setTheme(v)} options={THEME_OPTIONS} />;
}

const SIZE_LABELS: Record<(typeof CHAT_TEXT_SIZES)[number], string> = { small: 'Small', default: 'Medium', large: 'Large' };
const SIZE_FONT: Record<string, string> = { small: 'var(--text-body)', default: 'var(--text-chat)', large: 'var(--text-section)' };

export function AppearanceSection() {
  const [size, setSize] = useChatTextSize();
  return (
    <>
      <SettingsGroup title="Theme" description="Match your system, or set it manually.">
        <ThemeControl />
      </SettingsGroup>
      <SettingsGroup title="Chat text size" description="Size of AI chat messages. The preview below updates as you choose.">
        <SegmentedControl value={size} onChange={setSize} options={CHAT_TEXT_SIZES.map((v) => ({ v, label: SIZE_LABELS[v] }))} />
        <div className="settings-preview" style={{ fontSize: SIZE_FONT[size] ?? SIZE_FONT.default }}>
          <div className="settings-preview-head">Assistant</div>
          Here’s how AI chat messages will look. Your <strong>key points</strong> stay easy to scan at this size.
        </div>
      </SettingsGroup>
    </>
  );
}

export function CitationsSection() {
  const [style, setStyle] = useCitationStyle();
  return (
    <SettingsGroup title="Reference style" description="Default style for in-text citations and exports.">
      <select className="settings-input" aria-label="Reference style" value={style} onChange={(e) => setStyle(e.target.value)}>
        {CITATION_STYLES.map((s) => (
          <option key={s} value={s}>
            {s}
          </option>
        ))}
      </select>
    </SettingsGroup>
  );
}

export function NotificationsSection() {
  const [reminders, setReminders] = useRemindersEnabled();
  const [digest, setDigest] = useEmailDigestEnabled();
  return (
    <SettingsGroup title="Notifications">
      <Switch label="Deadline reminders" description="Alert me as submission deadlines approach." checked={reminders} onChange={setReminders} />
      <Switch label="Weekly email digest" description="A Monday summary of what's due this week." checked={digest} onChange={setDigest} />
    </SettingsGroup>
  );
}

const OTHER_INTEGRATIONS = [
  { name: 'Zotero', text: 'Sync your reference library' },
  { name: 'Calendar (.ics)', text: 'Subscribe to your deadlines' },
  { name: 'GitHub', text: 'Sync drafts to a repository' },
];

export function IntegrationsSection({ agent }: { agent?: SettingsAgent }) {
  const { loading, rows } = useMcpStatuses(agent);
  return (
    <>
      <SettingsGroup title="Agent MCP" description="Connect Oskel workspace tools to local agent apps.">
        {loading ? (
          <div className="settings-status">Checking MCP integrations…</div>
        ) : rows.length === 0 ? (
          <div className="settings-status">No supported local agent MCP targets found.</div>
        ) : (
          rows.map((row) => (
            <div key={row.integration} className="settings-list-row">
              <span>{row.integration}</span>
              <span className="settings-group-text">{row.configPath}</span>
            </div>
          ))
        )}
      </SettingsGroup>
      <SettingsGroup title="Other integrations">
        {OTHER_INTEGRATIONS.map((item) => (
          <div key={item.name} className="settings-list-row">
            <span>
              <span className="settings-switch-label">{item.name}</span>
              <span className="settings-group-text">{item.text}</span>
            </span>
            <Button variant="secondary" size="sm">
              Connect
            </Button>
          </div>
        ))}
      </SettingsGroup>
    </>
  );
}

const CAPABILITIES = [
  ['embeddings', 'Embeddings (semantic retrieval)'],
  ['retrieval', 'Retrieval index'],
  ['chat_streaming', 'Chat streaming'],
  ['reranking', 'Reranking'],
] as const;

type CapabilityState = { loading: boolean; error: string | null; caps: Record<string, unknown> | null };

export function AboutSection() {
  const client = useEngineClient();
  const status = useEngineStatus();
  const [state, setState] = useState<CapabilityState>({ loading: true, error: null, caps: null });
  useEffect(() => {
    if (!client) return;
    let open = true;
    setState({ loading: true, error: null, caps: null });
    client.capabilities().then(
      (caps) => open && setState({ loading: false, error: null, caps }),
      (error: unknown) => open && setState({ loading: false, error: error instanceof Error ? error.message : String(error), caps: null }),
    );
    return () => {
      open = false;
    };
  }, [client]);
  const shown: CapabilityState = client ? state : { ...offlineState(status), caps: null };
  const notes = Array.isArray(shown.caps?.notes) ? (shown.caps!.notes as unknown[]).filter((n): n is string => typeof n === 'string') : [];
  return (
    <>
      <div className="settings-card">
        <div className="settings-card-title">Oskel Research</div>
        <div className="settings-group-text">Version 0.1</div>
        <div className="settings-row">
          <StatusDot tone="success" />
          <span className="settings-group-text">Runs locally — your library, drafts, and AI stay on this machine.</span>
        </div>
      </div>
      <SettingsGroup title="Local engine">
        {shown.loading ? (
          <div className="settings-status">Checking engine capabilities…</div>
        ) : shown.error ? (
          <div className="settings-status">{`Engine not reachable — ${shown.error}`}</div>
        ) : (
          <>
            {CAPABILITIES.map(([key, label]) => {
              const on = shown.caps?.[key] === true;
              return (
                <div key={key} className="settings-list-row">
                  <span className="settings-row">
                    <StatusDot color={on ? 'var(--color-success)' : 'var(--border)'} />
                    {label}
                  </span>
                  <span className="settings-group-text">{on ? 'on' : 'off'}</span>
                </div>
              );
            })}
            {notes.map((note) => (
              <div key={note} className="settings-group-text">
                {note}
              </div>
            ))}
          </>
        )}
      </SettingsGroup>
    </>
  );
}
