import { useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { useCitationStyle } from '../../bridge/settings';
import { Dialog } from '../../kit';
import { AboutSection, AppearanceSection, CitationsSection, IntegrationsSection, NotificationsSection } from './PreferenceSections';
import { AccountSection } from './AccountSection';
import { AiSection } from './AiSection';
import { WorkspaceSection } from './WorkspaceSection';
import type { SettingsAgent } from './agentStatus';
import type { ProviderLabel } from './AiSection';
import './settings.css';

export type SettingsSection = 'account' | 'workspace' | 'appearance' | 'ai' | 'citations' | 'notifications' | 'language' | 'integrations' | 'about';

export const SECTION_LABELS: Record<SettingsSection, string> = {
  account: 'Account',
  workspace: 'Workspace',
  appearance: 'Appearance',
  ai: 'AI assistant',
  citations: 'Citations',
  notifications: 'Notifications',
  language: 'Language',
  integrations: 'Integrations',
  about: 'About',
};

const GROUPS: Array<{ title: string; sections: SettingsSection[] }> = [
  { title: 'Account', sections: ['account', 'workspace'] },
  { title: 'Preferences', sections: ['appearance', 'ai', 'citations', 'notifications', 'integrations', 'about'] },
];

export const sectionLabel = (id: string) => (Object.hasOwn(SECTION_LABELS, id) ? SECTION_LABELS[id as SettingsSection] : 'Settings');

interface SettingsDialogProps {
  section?: string;
  onClose: () => void;
  agent?: SettingsAgent;
  providers?: readonly ProviderLabel[];
}

/** Every preference, written through as it changes; there is no Save. */
export function SettingsDialog({ section: initial = 'account', onClose, agent, providers }: SettingsDialogProps) {
  const [section, setSection] = useState<string>(initial);
  const [citation] = useCitationStyle();
  const hint = (id: SettingsSection) => (id === 'citations' ? citation : id === 'about' ? 'v0.1' : null);
  return (
    <Dialog onClose={onClose} label="Settings" className="settings-dialog">
      <nav className="settings-nav" aria-label="Settings sections">
        {GROUPS.map((group) => (
          <div key={group.title} className="settings-nav-group">
            <div className="settings-nav-title">{group.title}</div>
            {group.sections.map((id) => (
              <button key={id} type="button" className="settings-nav-item" aria-current={section === id ? 'page' : undefined} onClick={() => setSection(id)}>
                <span>{SECTION_LABELS[id]}</span>
                {hint(id) && <span className="settings-nav-hint">{hint(id)}</span>}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <div className="settings-main">
        <div className="settings-header">
          <h2>{sectionLabel(section)}</h2>
          <button type="button" className="kit-icon-button" aria-label="Close settings" onClick={onClose}>
            <X size={14} />
          </button>
        </div>
        <div className="settings-content">
          {section === 'account' && <AccountSection />}
          {section === 'workspace' && <WorkspaceSection />}
          {section === 'appearance' && <AppearanceSection />}
          {section === 'ai' && <AiSection agent={agent} providers={providers} />}
          {section === 'citations' && <CitationsSection />}
          {section === 'notifications' && <NotificationsSection />}
          {section === 'integrations' && <IntegrationsSection agent={agent} />}
          {section === 'about' && <AboutSection />}
        </div>
      </div>
    </Dialog>
  );
}

/** A titled group of controls with its explanation. */
export function SettingsGroup({ title, description, children }: { title: string; description?: string; children?: ReactNode }) {
  return (
    <section className="settings-group" aria-label={title}>
      <div className="settings-group-title">{title}</div>
      {description && <div className="settings-group-text">{description}</div>}
      {children}
    </section>
  );
}

export function Switch({ label, description, checked, onChange }: { label: string; description?: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="settings-switch-row">
      <span>
        <span className="settings-switch-label">{label}</span>
        {description && <span className="settings-group-text">{description}</span>}
      </span>
      <input type="checkbox" role="switch" className="settings-switch" checked={checked} onChange={(e) => onChange(e.target.checked)} aria-label={label} />
    </label>
  );
}
