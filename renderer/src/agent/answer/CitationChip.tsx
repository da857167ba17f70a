import { useEffect, useRef, useState } from 'react';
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

/** A numbered citation; with a passage to open it previews the passage on hover or focus. */
export function CitationChip({ number, info }: { number: number; info: CitationInfo }) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clear, []);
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
      {open && withPreview && (
        <span className="agent-cite-preview" role="tooltip" onMouseEnter={clear} onMouseLeave={hideSoon}>
          <span className="agent-cite-snippet">{info.snippet}</span>
          <span className="agent-cite-source">
            {info.sourceLabel}
            {info.page !== undefined ? ` · p.${info.page}` : ''}
          </span>
          <button type="button" className="agent-cite-open" onClick={info.onClick}>
            Open in reader →
          </button>
        </span>
      )}
    </span>
  );
}
