import { useEffect, useState } from 'react';
import { oskel } from '../../bridge';
import { useManuscriptsDir } from '../../bridge/settings';
import { Button, platformWords, useToast } from '../../kit';
import { chooseManuscriptsFolder, defaultManuscriptsFolder } from '../../planning/dialogs/NewManuscriptDialog';
import { SettingsGroup } from './SettingsDialog';

export function WorkspaceSection() {
  const [stored, setStored] = useManuscriptsDir();
  const [fallback, setFallback] = useState('');
  const { notifyError } = useToast();
  useEffect(() => {
    let open = true;
    void defaultManuscriptsFolder(notifyError).then((dir) => {
      if (open && dir !== null) setFallback(dir);
    });
    return () => {
      open = false;
    };
  }, []);
  const folder = stored !== '' ? stored : fallback;
  const change = async () => {
    const dir = await chooseManuscriptsFolder(notifyError);
    if (dir !== null) setStored(dir);
  };
  const showFolder = async () => {
    if (folder === '') return;
    try {
      await oskel()?.project?.reveal?.(folder);
    } catch (error) {
      console.error('settings: could not show the manuscripts folder', error);
      notifyError(error, 'Couldn’t show the folder');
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
        <Button variant="ghost" size="sm" onClick={() => void showFolder()}>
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
