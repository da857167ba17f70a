import { useState } from 'react';
import { Trash2 } from 'lucide-react';
import { oskel, useEngineClient } from '../../bridge';
import { useContactEmail, useProfile } from '../../bridge/settings';
import { Button, platformWords } from '../../kit';
import { useBibtexExport } from '../../library/actions';
import { CONFIRM_WORD, eraseEverything } from './erase';
import { forgetManuscripts } from '../tabs/session';
import { SettingsGroup } from './SettingsDialog';

export function AccountSection() {
  const { profile, update } = useProfile();
  const [email, setEmail] = useContactEmail();
  const client = useEngineClient();
  const exporter = useBibtexExport();
  const [confirming, setConfirming] = useState(false);
  const [word, setWord] = useState('');
  const [status, setStatus] = useState<string | null>(null);
  const here = platformWords().thisComputer;

  const erase = async () => {
    if (!client || word !== CONFIRM_WORD) return;
    setStatus('Deleting…');
    const result = await eraseEverything({ reset: (confirm) => client.admin.reset(confirm), clearStore: oskel()?.library?.clearStore, forget: forgetManuscripts, reload: () => window.location.reload() });
    if (result !== null) setStatus(result);
  };

  return (
    <>
      <div className="settings-card">
        <div className="settings-card-title">Local workspace</div>
        <div className="settings-group-text">Runs on this device — no sign-in</div>
      </div>
      <SettingsGroup title="Your name" description="Shown on your profile card in the rail.">
        <input className="settings-input" placeholder="Your name" aria-label="Your name" value={profile.name} onChange={(e) => update({ name: e.target.value })} />
      </SettingsGroup>
      <SettingsGroup title="Contact email" description="Used only with external Discover searches so OpenAlex and Crossref can route requests through their polite pools.">
        <input className="settings-input" type="email" placeholder="you@university.edu" aria-label="Contact email" value={email} onChange={(e) => setEmail(e.target.value.trim())} />
      </SettingsGroup>
      <SettingsGroup title="Your data" description={`Everything lives on ${here}. Export it, or erase it — no account, no server copy.`}>
        <div className="settings-row">
          <Button variant="secondary" size="sm" disabled={!client || exporter.exporting} onClick={() => void exporter.run({ filename: 'library.bib' })}>
            Export library as BibTeX
          </Button>
          {!confirming && (
            <Button variant="danger-outline" size="sm" disabled={!client} onClick={() => setConfirming(true)}>
              <Trash2 size={12} />
              Delete all local data
            </Button>
          )}
        </div>
        {exporter.status && <div className="settings-status">{exporter.status}</div>}
        {confirming && (
          <div className="settings-confirm">
            <p>
              This erases every reference, attached PDF, index, and manuscript link on {here}. Type <code>{CONFIRM_WORD}</code> to confirm.
            </p>
            <input className="settings-input" aria-label="Type DELETE to confirm" value={word} onChange={(e) => setWord(e.target.value)} />
            <div className="settings-row">
              <Button variant="danger" size="sm" disabled={!client || word !== CONFIRM_WORD} onClick={() => void erase()}>
                Erase everything
              </Button>
              <Button
                variant="ghost"
                size="sm"
                onClick={() => {
                  setConfirming(false);
                  setWord('');
                }}
              >
                Cancel
              </Button>
            </div>
          </div>
        )}
        {status && (
          <div className="settings-status" role="status">
            {status}
          </div>
        )}
      </SettingsGroup>
    </>
  );
}
