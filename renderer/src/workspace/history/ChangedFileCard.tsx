import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import type { VersionDiffFile } from '../../bridge/versions';
import { useVersionFiles } from './useVersions';
import { ChangeBar } from './ChangeBar';
import { VersionMergeView } from './VersionMergeView';

const REVEAL_RING_MS = 1400;
// How long the cards above must keep still before a revealed card stops being held in view.
const SETTLED_MS = 600;
const FOLLOW_LIMIT_MS = 15_000;

/**
 * Keeps `card` at the top of its scroller while the cards above it load and grow, which
 * would otherwise push it out of view after the first scroll. Ends once they have all loaded
 * and kept still for a moment, when the user scrolls, or after a time limit.
 */
function followWhileAboveSettles(card: HTMLElement | null): () => void {
  const list = card?.parentElement;
  if (!card || !list) return () => undefined;
  const above = () => {
    const out: Element[] = [];
    for (let el = card.previousElementSibling; el; el = el.previousElementSibling) out.push(el);
    return out;
  };
  let quiet: ReturnType<typeof setTimeout> | undefined;
  let frame = 0;
  const stop = () => {
    observer.disconnect();
    clearTimeout(quiet);
    cancelAnimationFrame(frame);
    clearTimeout(limit);
    for (const type of USER_SCROLL) list.removeEventListener(type, stop);
  };
  const follow = () => {
    card.scrollIntoView({ block: 'start' });
    settleLater();
  };
  // Under load the quiet spell can end before a growth is reported: a frame later (its resize
  // reports delivered) the sizes are read again, and a card that grew meanwhile is followed.
  const settleLater = () => {
    clearTimeout(quiet);
    cancelAnimationFrame(frame);
    quiet = setTimeout(() => {
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          let grew = false;
          for (const el of above()) {
            const height = el.getBoundingClientRect().height;
            if (heights.get(el) !== height) grew = true;
            heights.set(el, height);
          }
          if (grew) follow();
          else if (above().some((el) => el.hasAttribute('data-loading'))) settleLater();
          else stop();
        });
      });
    }, SETTLED_MS);
  };
  // The observer also reports each card's first size: only a change moves the card.
  const heights = new Map<Element, number>();
  const observer = new ResizeObserver((entries) => {
    let grew = false;
    for (const entry of entries) {
      const height = entry.target.getBoundingClientRect().height;
      if (heights.has(entry.target) && heights.get(entry.target) !== height) grew = true;
      heights.set(entry.target, height);
    }
    if (grew) follow();
  });
  for (const el of above()) {
    heights.set(el, el.getBoundingClientRect().height);
    observer.observe(el);
  }
  const limit = setTimeout(stop, FOLLOW_LIMIT_MS);
  for (const type of USER_SCROLL) list.addEventListener(type, stop, { passive: true });
  settleLater();
  return stop;
}
const USER_SCROLL = ['wheel', 'touchstart', 'mousedown', 'keydown'] as const;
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
    const stopFollowing = followWhileAboveSettles(card.current);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      stopFollowing();
    };
  }, [reveal]);

  return (
    <div ref={card} className={`vh-card${ringed ? ' vh-card-ring' : ''}`} data-path={file.path} data-loading={expanded && !file.binary && !pair ? '' : undefined}>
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
