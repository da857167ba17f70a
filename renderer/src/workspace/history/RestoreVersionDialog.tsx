import { Button, Dialog, DialogBody, DialogFooter, DialogHeader } from '../../kit';

export interface RestoreVersionDialogProps {
  versionName: string;
  busy: boolean;
  error: string | null;
  onCancel: () => void;
  onRestore: () => void;
}

export function RestoreVersionDialog({ versionName, busy, error, onCancel, onRestore }: RestoreVersionDialogProps) {
  return (
    <Dialog label="Restore version" onClose={onCancel} dismissible={!busy} className="vh-restore-dialog">
      <DialogHeader title="Restore version" onClose={busy ? undefined : onCancel} closeLabel="Cancel restore" />
      <DialogBody>
        <p>
          Restore <strong>{versionName}</strong>? Your current work will be saved first so you can come back to it.
        </p>
        <p className="vh-muted">Files added after this version may be closed if they no longer exist in the restored project.</p>
        {error && (
          <p className="vh-error" role="alert">
            {error}
          </p>
        )}
      </DialogBody>
      <DialogFooter>
        <Button variant="secondary" disabled={busy} onClick={onCancel}>
          Cancel
        </Button>
        <Button disabled={busy} onClick={onRestore}>
          {busy ? 'Restoring...' : 'Restore'}
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
