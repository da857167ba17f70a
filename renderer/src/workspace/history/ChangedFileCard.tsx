import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import type { VersionDiffFile } from '../../bridge/versions';
import { useVersionFiles } from './useVersions';
import { ChangeBar } from './ChangeBar';
import { VersionMergeView } from './VersionMergeView';

const REVEAL_RING_MS = 1400;
const count = (n: number) => n.toLocaleString();

export function ChangedFileCard({ root, hash, file, reveal }: { root: string; hash: string; file: VersionDiffFile; reveal: boolean }) {
  const [expanded, setExpanded] = useState(true);
  const [ringed, setRinged] = useState(false);
  const card = useRef<HTMLDivElement | null>(null);
  const pair = useVersionFiles(root, hash, file.path, file.oldPath, expanded && !file.binary);

  useEffect(() => {
    if (!reveal) return;
    setExpanded(true);
    setRinged(true);
    const frame = requestAnimationFrame(() => card.current?.scrollIntoView({ behavior: 'smooth', block: 'start' }));
    const timer = setTimeout(() => setRinged(false), REVEAL_RING_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [reveal]);

  return (
    <div ref={card} className={`vh-card${ringed ? ' vh-card-ring' : ''}`} data-path={file.path}>
      <button type="button" className="vh-card-header" aria-expanded={expanded} aria-label={`${expanded ? 'Collapse' : 'Expand'} ${file.path}`} onClick={() => setExpanded((e) => !e)}>
        {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span className="vh-card-path">{file.path}</span>
        <span className="vh-count-added">+{count(file.added)}</span>
        <span className="vh-count-removed">−{count(file.removed)}</span>
        <ChangeBar added={file.added} removed={file.removed} />
      </button>
      {expanded && (
        <div className="vh-card-body">
          {file.binary ? <p className="vh-muted">Binary file — not shown.</p> : pair ? <VersionMergeView pair={pair} path={file.path} /> : <p className="vh-muted">Loading changes…</p>}
        </div>
      )}
    </div>
  );
}
