import { useState, type KeyboardEvent } from 'react';
import type { VersionEntry } from '../../bridge';
import { formatVersionDate, isAutomaticVersion, type VersionSummary } from '../../bridge/versions';

export interface VersionRowProps {
  version: VersionEntry;
  summary: VersionSummary | undefined;
  current: boolean;
  onOpen: (version: VersionEntry, path?: string) => void;
}

function SummaryLine({ summary, expanded, onToggle }: { summary: VersionSummary | undefined; expanded: boolean; onToggle: () => void }) {
  if (!summary || summary.loading) return <span className="vh-muted">Checking changed files…</span>;
  if (summary.error) return <span className="vh-error">Changed files unavailable.</span>;
  if (summary.files.length === 0) return <span className="vh-muted">No file changes.</span>;
  const [first] = summary.files;
  const more = summary.files.length - 1;
  // The toggle keeps to the line's right end, away from the middle of the row where a click opens the version.
  return (
    <span className="vh-summary">
      <span className="vh-first">
        <span className="vh-status">{first.status}</span> <span className="vh-path">{first.path}</span>
      </span>
      {more > 0 && (
        <span className="vh-more-group">
          <span className="vh-sep">·</span>
          <button
            type="button"
            className="vh-more"
            onClick={(event) => {
              event.stopPropagation();
              onToggle();
            }}
          >
            {expanded ? 'show less' : `${more} more file${more === 1 ? '' : 's'}`}
          </button>
        </span>
      )}
    </span>
  );
}

/** One version of the history list. */
export function VersionRow({ version, summary, current, onOpen }: VersionRowProps) {
  const [expanded, setExpanded] = useState(false);
  const named = !isAutomaticVersion(version.message);
  const date = formatVersionDate(version.date);
  const files = summary && !summary.loading && !summary.error ? summary.files : [];
  const added = files.reduce((n, f) => n + f.added, 0);
  const removed = files.reduce((n, f) => n + f.removed, 0);
  const line = <SummaryLine summary={summary} expanded={expanded} onToggle={() => setExpanded((e) => !e)} />;
  // The counts sit beside the line without the summary, so the summary line spans the whole row.
  const counts =
    files.length > 0 ? (
      <div className="vh-row-counts">
        <span className="vh-count-added">+{added}</span> <span className="vh-count-removed">−{removed}</span>
      </div>
    ) : null;
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    onOpen(version);
  };
  return (
    <div
      role="button"
      tabIndex={0}
      className={`vh-row${current ? ' vh-row-current' : ''}`}
      aria-current={current ? 'true' : undefined}
      title="Open changed files"
      data-hash={version.hash}
      onClick={() => onOpen(version)}
      onKeyDown={onKey}
    >
      {named ? (
        <>
          <div className="vh-row-title" title={version.message.trim()}>
            {version.message.trim()}
          </div>
          {counts}
          <div className="vh-row-sub vh-row-wide">
            <span className="vh-date">{date} ·</span>
            {line}
          </div>
        </>
      ) : (
        <>
          <div className="vh-row-title vh-row-wide">{line}</div>
          <div className="vh-row-sub">{date}</div>
          {counts}
        </>
      )}
      {expanded &&
        files.slice(1).map((f) => (
          <button
            type="button"
            key={f.path}
            className="vh-row-file vh-row-wide"
            title={`Open diff — ${f.path}`}
            onClick={(event) => {
              event.stopPropagation();
              onOpen(version, f.path);
            }}
          >
            <span className="vh-status">{f.status}</span> <span className="vh-path">{f.path}</span>{' '}
            <span className="vh-count-added">+{f.added}</span>/<span className="vh-count-removed">−{f.removed}</span>
          </button>
        ))}
    </div>
  );
}
