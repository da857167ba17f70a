import { useEffect, useRef, useState } from 'react';
import { oskel } from '../../bridge';
import { manuscriptsDirStore } from '../../bridge/settings';
import { Button, Dialog, DialogBody, DialogFooter, DialogForm, DialogHeader, useToast } from '../../kit';
import { manuscriptFolderName } from './folderName';
import './newManuscript.css';

export const NAME_REQUIRED = 'Enter a name to create the manuscript.';
export const DEFAULT_FOLDER_FAILED = 'Couldn’t find the default manuscripts folder';
export const CHOSEN_FOLDER_FAILED = 'Couldn’t use the chosen folder';

type NotifyError = (error: unknown, fallback: string) => void;

/** The host's manuscripts folder, or null; a failure is logged and told. */
export async function defaultManuscriptsFolder(notifyError: NotifyError): Promise<string | null> {
  try {
    const dir = await oskel()?.project?.defaultBaseDir?.();
    return typeof dir === 'string' && dir !== '' ? dir : null;
  } catch (error) {
    console.error('[manuscripts folder] the default could not be read', error);
    notifyError(error, DEFAULT_FOLDER_FAILED);
    return null;
  }
}

/** The folder the user picks, or null: a cancel answers null; a failure is logged and told. */
export async function chooseManuscriptsFolder(notifyError: NotifyError): Promise<string | null> {
  try {
    const dir = await oskel()?.project?.chooseBaseDir?.();
    return typeof dir === 'string' && dir !== '' ? dir : null;
  } catch (error) {
    console.error('[manuscripts folder] the chosen folder could not be used', error);
    notifyError(error, CHOSEN_FOLDER_FAILED);
    return null;
  }
}

interface NewManuscriptDialogProps {
  onClose: () => void;
  onCreate: (name: string, location?: string) => void;
}

/** Asks for a name and a location; the frame creates, registers and opens the folder. */
export function NewManuscriptDialog({ onClose, onCreate }: NewManuscriptDialogProps) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [location, setLocation] = useState(() => manuscriptsDirStore.get());
  const field = useRef<HTMLInputElement | null>(null);
  const { notifyError } = useToast();

  useEffect(() => {
    field.current?.focus();
    if (location !== '') return;
    let open = true;
    void defaultManuscriptsFolder(notifyError).then((dir) => {
      if (open && dir !== null) setLocation(dir);
    });
    return () => {
      open = false;
    };
    // Asked once, when the dialog opens.
  }, []);

  const change = async () => {
    const dir = await chooseManuscriptsFolder(notifyError);
    if (dir !== null) setLocation(dir);
  };

  const submit = () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      setError(NAME_REQUIRED);
      field.current?.focus();
      return;
    }
    onCreate(trimmed, location === '' ? undefined : location);
  };

  return (
    <Dialog onClose={onClose} label="New manuscript" className="new-ms-dialog">
      <DialogForm onSubmit={submit}>
        <DialogHeader title="New manuscript" onClose={onClose} closeLabel="Cancel" />
        <DialogBody>
          <label className="new-ms-label" htmlFor="new-ms-name">
            Name
          </label>
          <input
            id="new-ms-name"
            ref={field}
            className="new-ms-input"
            placeholder="My manuscript"
            value={name}
            aria-invalid={error !== null}
            onChange={(event) => {
              setName(event.target.value);
              if (event.target.value.trim() !== '') setError(null);
            }}
          />
          {error && <div className="new-ms-error">{error}</div>}
          <div className="new-ms-label">Location</div>
          <div className="new-ms-location">
            <span className="new-ms-path" title={location}>
              {location === '' ? 'Choose a folder...' : location}
            </span>
            <Button variant="secondary" size="sm" onClick={() => void change()}>
              Change...
            </Button>
          </div>
          <div className="new-ms-creates">{location !== '' && name.trim() !== '' ? `Creates ${location}/${manuscriptFolderName(name)}` : ''}</div>
        </DialogBody>
        <DialogFooter>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit">Create</Button>
        </DialogFooter>
      </DialogForm>
    </Dialog>
  );
}
