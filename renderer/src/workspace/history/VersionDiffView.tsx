import { X } from 'lucide-react';
import { Button } from '../../kit';
import { useVersionDiff } from './useVersions';
import { ChangedFileCard } from './ChangedFileCard';

export interface VersionDiffViewProps {
  root: string;
  hash: string;
  revealPath?: string;
  onRequestRestore: () => void;
  onClose: () => void;
  restoring: boolean;
  restoreDisabled: boolean;
}

/** What one version changed, file by file. */
export function VersionDiffView({ root, hash, revealPath, onRequestRestore, onClose, restoring, restoreDisabled }: VersionDiffViewProps) {
  const { files, loading, error } = useVersionDiff(root, hash);
  return (
    <div className="vh-diff-view" data-version={hash}>
      <div className="vh-diff-header">
        <span className="vh-diff-title">Changed files</span>
        <Button
          size="sm"
          variant="secondary"
          disabled={restoring || restoreDisabled}
          title={restoreDisabled ? 'Resolve disk conflicts before restoring' : 'Restore your project to this version'}
          onClick={onRequestRestore}
        >
          {restoring ? 'Restoring…' : 'Restore this version'}
        </Button>
        <button type="button" className="kit-icon-button" aria-label="Close version" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="vh-diff-body" key={hash}>
        {loading ? (
          <p className="vh-muted">Loading changes…</p>
        ) : error ? (
          <div role="alert" className="vh-alert">
            {error}
          </div>
        ) : files.length === 0 ? (
          <p className="vh-muted">No file changes in this version.</p>
        ) : (
          files.map((file) => <ChangedFileCard key={`${file.oldPath ?? ''}\0${file.path}`} root={root} hash={hash} file={file} reveal={file.path === revealPath} />)
        )}
      </div>
    </div>
  );
}
