// Citation chips are plain elements: a grounded answer holds one every sentence or two (about
// 1,800 in 100 KB), so none has state, effects or handlers of its own. The answer around them
// listens once for clicks, hovers, focus and Escape, and shows one preview for the chip in
// question.
import { useEffect, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { tooltipPosition } from '../../kit/position';
import type { CitationInfo, CitationResolver } from './citations';

const SHOW_MS = 150;
const HIDE_MS = 120;

export const UNVERIFIED_TOOLTIP = 'Unverified citation - not backed by the retrieved evidence';

function plainTooltip(info: CitationInfo): string {
  return info.page !== undefined ? `${info.label} p.${info.page}` : info.label;
}

/**
 * A resolved citation: a button naming its marker when its passage can be opened (the area
 * around it handles it), else text with a tooltip.
 */
export function citationChip(key: string, name: string, number: number, info: CitationInfo): ReactNode {
  const label = `[${number}]`;
  if (!info.onClick) {
    return (
      <span key={key} className="agent-cite" title={plainTooltip(info)}>
        {label}
      </span>
    );
  }
  return (
    <button key={key} type="button" className="agent-cite agent-cite-button" data-cite={name} title={info.snippet === '' ? plainTooltip(info) : undefined}>
      {label}
    </button>
  );
}

export function unverifiedCitation(key: string): ReactNode {
  return (
    <span key={key} className="agent-cite agent-cite-unverified" title={UNVERIFIED_TOOLTIP}>
      [?]
    </span>
  );
}

/**
 * The passage preview of the open chip. It lives in the page's top layer of boxes, placed over
 * the chip and kept inside the window: an answer block skips painting what overflows it
 * (content-visibility), and a chip near the window's side would push a preview hung from it off
 * screen.
 */
function CitationPreview({ info, chip, onEnter, onLeave, onOpen }: { info: CitationInfo; chip: HTMLElement; onEnter: () => void; onLeave: () => void; onOpen: () => void }) {
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const preview = useRef<HTMLSpanElement | null>(null);
  useLayoutEffect(() => {
    const tip = preview.current;
    if (!tip) return;
    const at = tooltipPosition('top', chip.getBoundingClientRect(), { width: tip.offsetWidth, height: tip.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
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
      <button type="button" className="agent-cite-open" onClick={onOpen}>
        Open in reader →
      </button>
    </span>,
    document.body,
  );
}

/** The chip an event concerns, when it is one of this area's chips. */
function chipOf(target: EventTarget | null, area: HTMLElement): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const chip = target.closest<HTMLElement>('[data-cite]');
  return chip && area.contains(chip) ? chip : null;
}

/**
 * An element holding citation chips (an answer): a click on a chip opens its passage; hovering
 * or focusing a chip with a snippet shows its preview after a moment, and leaving the chip hides
 * it a moment later unless the pointer went onto the preview; Escape on the chip hides it at once.
 */
export function CitationArea({ resolver, children, ...rest }: { resolver?: CitationResolver; children: ReactNode } & HTMLAttributes<HTMLDivElement>) {
  const [open, setOpen] = useState<{ chip: HTMLElement; info: CitationInfo } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const resolve = useRef(resolver);
  resolve.current = resolver;
  const clear = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const infoOf = (chip: HTMLElement) => {
    const name = chip.dataset.cite;
    return name === undefined ? undefined : resolve.current?.(name);
  };
  const showSoon = (chip: HTMLElement) => {
    const info = infoOf(chip);
    if (!info?.onClick || info.snippet === '') return;
    clear();
    timer.current = setTimeout(() => {
      timer.current = null;
      setOpen({ chip, info });
    }, SHOW_MS);
  };
  const hideSoon = () => {
    clear();
    timer.current = setTimeout(() => {
      timer.current = null;
      setOpen(null);
    }, HIDE_MS);
  };
  // Opening the passage takes the user to the reader: the preview, which lives outside this
  // answer, must not stay over it with the pointer resting on it.
  const close = () => {
    clear();
    setOpen(null);
  };
  const openPassage = (info: CitationInfo) => {
    close();
    info.onClick?.();
  };
  useEffect(() => clear, []);
  return (
    <div
      {...rest}
      onClick={(e) => {
        const chip = chipOf(e.target, e.currentTarget);
        if (!chip) return;
        close();
        infoOf(chip)?.onClick?.();
      }}
      onMouseOver={(e) => {
        const chip = chipOf(e.target, e.currentTarget);
        if (!chip) return;
        if (open?.chip === chip) clear();
        else showSoon(chip);
      }}
      onMouseOut={(e) => {
        const chip = chipOf(e.target, e.currentTarget);
        if (chip && !(e.relatedTarget instanceof Node && chip.contains(e.relatedTarget))) hideSoon();
      }}
      onFocus={(e) => {
        const chip = chipOf(e.target, e.currentTarget);
        if (chip) showSoon(chip);
      }}
      onBlur={(e) => {
        if (chipOf(e.target, e.currentTarget)) hideSoon();
      }}
      onKeyDown={(e) => {
        if (e.key !== 'Escape' || !chipOf(e.target, e.currentTarget)) return;
        close();
      }}
    >
      {children}
      {open && <CitationPreview info={open.info} chip={open.chip} onEnter={clear} onLeave={hideSoon} onOpen={() => openPassage(open.info)} />}
    </div>
  );
}
