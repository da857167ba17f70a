import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { tooltipPosition } from '../../kit/position';
import type { CitationInfo } from './citations';

const SHOW_MS = 150;
const HIDE_MS = 120;

export function UnverifiedCitation() {
  return (
    <span className="agent-cite agent-cite-unverified" title="Unverified citation - not backed by the retrieved evidence">
      [?]
    </span>
  );
}

function plainTooltip(info: CitationInfo): string {
  return info.page !== undefined ? `${info.label} p.${info.page}` : info.label;
}

/**
 * The passage preview of an open chip. It lives in the page's top layer of boxes, placed over the
 * chip and kept inside the window: an answer block skips painting what overflows it
 * (content-visibility), and a chip near the window's side would push a preview hung from it off
 * screen.
 */
function CitationPreview({ info, chip, onEnter, onLeave }: { info: CitationInfo; chip: RefObject<HTMLButtonElement | null>; onEnter: () => void; onLeave: () => void }) {
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const preview = useRef<HTMLSpanElement | null>(null);
  useLayoutEffect(() => {
    const anchor = chip.current?.getBoundingClientRect();
    const tip = preview.current;
    if (!anchor || !tip) return;
    const at = tooltipPosition('top', anchor, { width: tip.offsetWidth, height: tip.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
    setPosition({ left: at.left, top: at.top });
  }, [chip]);
  return createPortal(
    <span
      ref={preview}
      className="agent-cite-preview"
      role="tooltip"
      style={position ? { left: position.left, top: position.top } : { left: 0, top: 0, visibility: 'hidden' }}
      onMouseEnter={onEnter}
      onMouseLeave={onLeave}
    >
      <span className="agent-cite-snippet">{info.snippet}</span>
      <span className="agent-cite-source">
        {info.sourceLabel}
        {info.page !== undefined ? ` · p.${info.page}` : ''}
      </span>
      <button type="button" className="agent-cite-open" onClick={info.onClick}>
        Open in reader →
      </button>
    </span>,
    document.body,
  );
}

/**
 * A numbered citation; with a passage to open it previews the passage on hover or focus. A
 * grounded answer holds a chip every sentence or two: a closed chip keeps one state and no effect.
 */
export function CitationChip({ number, info }: { number: number; info: CitationInfo }) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const chip = useRef<HTMLButtonElement | null>(null);
  const clear = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const showSoon = () => {
    clear();
    timer.current = setTimeout(() => setOpen(true), SHOW_MS);
  };
  const hideSoon = () => {
    clear();
    timer.current = setTimeout(() => setOpen(false), HIDE_MS);
  };
  const label = `[${number}]`;
  if (!info.onClick) {
    return (
      <span className="agent-cite" title={plainTooltip(info)}>
        {label}
      </span>
    );
  }
  const withPreview = info.snippet !== '';
  return (
    <span className="agent-cite-anchor" onMouseLeave={withPreview ? hideSoon : undefined}>
      <button
        ref={chip}
        type="button"
        className="agent-cite agent-cite-button"
        title={withPreview ? undefined : plainTooltip(info)}
        onClick={info.onClick}
        onMouseEnter={withPreview ? showSoon : undefined}
        onFocus={withPreview ? showSoon : undefined}
        onBlur={withPreview ? hideSoon : undefined}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            clear();
            setOpen(false);
          }
        }}
      >
        {label}
      </button>
      {open && withPreview && <CitationPreview info={info} chip={chip} onEnter={clear} onLeave={hideSoon} />}
    </span>
  );
}
