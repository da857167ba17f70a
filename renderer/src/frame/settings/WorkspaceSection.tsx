import { useEffect, useState } from 'react';
import { oskel } from '../../bridge';
import { useManuscriptsDir } from '../../bridge/settings';
import { Button, platformWords, useToast } from '../../kit';
import { CHOSEN_FOLDER_FAILED, DEFAULT_FOLDER_FAILED } from '../../planning/dialogs/NewManuscriptDialog';
import { SettingsGroup } from './SettingsDialog';

export function WorkspaceSection() {
  const [stored, setStored] = useManuscriptsDir();
  const [fallback, setFallback] = useState('');
  const { notifyError } = useToast();
  useEffect(() => {
    let open = true;
    oskel()
      ?.project?.defaultBaseDir?.()
      .then((dir) => open && typeof dir === 'string' && setFallback(dir))
      .catch((error: unknown) => {
        console.error('[settings] the default manuscripts folder could not be read', error);
        if (open) notifyError(error, DEFAULT_FOLDER_FAILED);
      });
    return () => {
      open = false;
    };
  }, []);
  const folder = stored !== '' ? stored : fallback;
  const change = async () => {
    try {
      const dir = await oskel()?.project?.chooseBaseDir?.();
      if (typeof dir === 'string' && dir !== '') setStored(dir);
    } catch (error) {
      // A cancel answers null; this is a failure: nothing changes, and the user is told.
      console.error('[settings] the chosen manuscripts folder could not be used', error);
      notifyError(error, CHOSEN_FOLDER_FAILED);
    }
  };
  return (
    <SettingsGroup title="Manuscripts folder" description="Where “New manuscript” creates its folder and main.tex. Each manuscript becomes a subfolder here — no save dialog.">
      <div className="settings-path" title={folder}>
        {folder === '' ? 'Loading…' : folder}
      </div>
      <div className="settings-row">
        <Button variant="secondary" size="sm" onClick={() => void change()}>
          Change…
        </Button>
        <Button variant="ghost" size="sm" onClick={() => folder !== '' && void oskel()?.project?.reveal?.(folder).catch(() => {})}>
          Show in {platformWords().fileManager}
        </Button>
        {stored !== '' && (
          <Button variant="ghost" size="sm" onClick={() => setStored('')}>
            Reset to default
          </Button>
        )}
      </div>
    </SettingsGroup>
  );
}
