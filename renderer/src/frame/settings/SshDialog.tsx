import { useEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { errorText } from '../../bridge';
import { Button, Dialog, DialogBody, DialogFooter, DialogForm, DialogHeader } from '../../kit';

export interface SshRequest {
  sshTarget: string;
  remotePath: string;
}

/** Asks for an SSH host and a remote folder and hands them to the shell's connect action. */
export function SshDialog({ onClose, onConnect }: { onClose: () => void; onConnect: (request: SshRequest) => Promise<unknown> }) {
  const [target, setTarget] = useState('');
  const [path, setPath] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const host = useRef<HTMLInputElement | null>(null);
  useEffect(() => host.current?.focus(), []);
  const ready = target.trim() !== '' && path.trim() !== '' && !busy;
  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      await onConnect({ sshTarget: target.trim(), remotePath: path.trim() });
      onClose();
    } catch (e) {
      setBusy(false);
      setError(errorText(e).trim() || 'Connection failed');
    }
  };
  return (
    <Dialog onClose={onClose} label="Connect via SSH" dismissible={!busy} className="ssh-dialog">
      <DialogForm onSubmit={() => void submit()}>
        <DialogHeader title="Connect via SSH" onClose={busy ? undefined : onClose} closeLabel="Cancel" />
        <DialogBody>
          <label className="ssh-field">
            SSH host
            <input ref={host} spellCheck={false} placeholder="user@host  (or an ~/.ssh/config alias)" value={target} onChange={(e) => setTarget(e.target.value)} />
          </label>
          <label className="ssh-field">
            Remote project folder
            <input spellCheck={false} placeholder="/home/you/papers/my-manuscript" value={path} onChange={(e) => setPath(e.target.value)} />
          </label>
          <p className="ssh-note">Uses your SSH key auth. The engine runs on the remote host; files never leave it except over this tunnel.</p>
          {error && (
            <div className="settings-error" role="alert">
              {error}
            </div>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="ghost" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={!ready}>
            {busy ? (
              <>
                <Loader2 size={12} className="settings-spin" /> Connecting...
              </>
            ) : (
              'Connect'
            )}
          </Button>
        </DialogFooter>
      </DialogForm>
    </Dialog>
  );
}
