import type { VersionEntry } from '../../bridge';
import { useVersions, useVersionSummaries } from './useVersions';
import { VersionRow } from './VersionRow';

export interface HistoryListProps {
  projectRoot: string | null;
  onOpenVersion: (version: VersionEntry, path?: string) => void;
  hasHistoryConflicts: boolean;
  activeVersionHash: string | null;
}

/** The popover's content: every version of the open manuscript, newest first. */
export function VersionHistoryList({ projectRoot, onOpenVersion, hasHistoryConflicts, activeVersionHash }: HistoryListProps) {
  const { versions, loading, error, available, getDiff } = useVersions(projectRoot);
  const summaries = useVersionSummaries(available ? projectRoot : null, versions, getDiff);
  if (!available) {
    return (
      <div className="vh-list">
        <div className="vh-list-header">History</div>
        <p className="vh-muted vh-empty">Open a manuscript folder to save and restore versions.</p>
      </div>
    );
  }
  const n = versions.length;
  return (
    <div className="vh-list">
      <div className="vh-list-header">
        History{n > 0 && <span className="vh-list-count"> {n} {n === 1 ? 'version' : 'versions'}</span>}
      </div>
      {hasHistoryConflicts && <p className="vh-warning">Resolve disk conflicts before restoring a version.</p>}
      {error && <p className="vh-error">{error}</p>}
      {loading && <p className="vh-muted">Loading versions…</p>}
      {!loading && !error && n === 0 && <p className="vh-muted vh-empty">No version history yet.</p>}
      {versions.map((v) => (
        <VersionRow key={v.hash} version={v} summary={summaries.get(v.hash)} current={v.hash === activeVersionHash} onOpen={onOpenVersion} />
      ))}
    </div>
  );
}
