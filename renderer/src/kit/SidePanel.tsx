import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentType, type KeyboardEvent, type ReactNode, type Ref } from 'react';
import { PanelCollapseButton, PanelExpandStrip, ViewTabs } from './panelControls';
import { draggedPanelWidth, largestPanelWidth, PANEL_LIMITS, PANEL_RESERVE, type PanelSide } from './panelWidth';

interface ResizableSidePanelProps {
  side: PanelSide;
  initial?: number;
  min?: number;
  max?: number;
  reserve?: number;
  /** The drag handle's label. */
  handleLabel?: string;
  className?: string;
  children?: ReactNode;
}

// The row the panel sits in: the section's columns when inside a `SectionLayout`.
function panelRow(panel: HTMLElement): HTMLElement | null {
  return panel.closest<HTMLElement>('.kit-section-columns') ?? panel.parentElement;
}

function largestFor(panel: HTMLElement | null, min: number, max: number, reserve: number): number {
  const row = panel ? panelRow(panel) : null;
  if (!panel || !row) return max;
  let others = 0;
  for (const other of row.querySelectorAll<HTMLElement>('[data-side-panel]')) {
    if (other !== panel && panelRow(other) === row) others += other.getBoundingClientRect().width;
  }
  return largestPanelWidth(row.getBoundingClientRect().width, others, min, max, reserve);
}

/** A panel column with a drag handle on its inner edge; its width lives only while shown. */
export function ResizableSidePanel({ side, initial, min, max, reserve = PANEL_RESERVE, handleLabel = 'Drag to resize', className = '', children }: ResizableSidePanelProps) {
  const limits = PANEL_LIMITS[side];
  const lo = min ?? limits.min;
  const hi = max ?? limits.max;
  const [width, setWidth] = useState(initial ?? limits.initial);
  const [dragging, setDragging] = useState(false);
  const panel = useRef<HTMLDivElement | null>(null);
  const cleanup = useRef<(() => void) | null>(null);

  // Narrowed to what its row allows when shown and whenever the row narrows (the window, or a
  // neighbouring panel opening), so a panel never takes the centre's reserved room.
  useLayoutEffect(() => {
    const fit = () => setWidth((w) => Math.min(w, largestFor(panel.current, lo, hi, reserve)));
    fit();
    window.addEventListener('resize', fit);
    const row = panel.current ? panelRow(panel.current) : null;
    const observer = row && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(fit) : null;
    if (row) observer?.observe(row);
    return () => {
      window.removeEventListener('resize', fit);
      observer?.disconnect();
    };
  }, [lo, hi, reserve]);
  useEffect(() => () => cleanup.current?.(), []);

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const handle = event.currentTarget;
    const pointerId = event.pointerId;
    handle.setPointerCapture?.(pointerId);
    const startX = event.clientX;
    const startWidth = panel.current?.getBoundingClientRect().width || width;
    const largest = largestFor(panel.current, lo, hi, reserve);
    let next = startWidth;
    let frame = 0;
    const body = document.body.style;
    const saved = { cursor: body.cursor, select: body.userSelect };
    body.cursor = 'col-resize';
    body.userSelect = 'none';
    setDragging(true);

    const onMove = (move: PointerEvent) => {
      next = draggedPanelWidth(side, startWidth, move.clientX - startX, lo, largest);
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setWidth(next);
      });
    };
    const finish = (end?: PointerEvent) => {
      // The release's own position counts: moves that came too fast for the page may never arrive.
      if (end?.type === 'pointerup') next = draggedPanelWidth(side, startWidth, end.clientX - startX, lo, largest);
      handle.releasePointerCapture?.(pointerId);
      handle.removeEventListener('pointermove', onMove);
      handle.removeEventListener('pointerup', finish);
      handle.removeEventListener('pointercancel', finish);
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      setWidth(next);
      setDragging(false);
      body.cursor = saved.cursor;
      body.userSelect = saved.select;
      cleanup.current = null;
    };
    handle.addEventListener('pointermove', onMove);
    handle.addEventListener('pointerup', finish);
    handle.addEventListener('pointercancel', finish);
    cleanup.current = finish;
  };

  return (
    <div ref={panel} className={`kit-side-panel kit-side-panel-${side} ${className}`.trimEnd()} data-side-panel={side} style={{ width }}>
      {children}
      <div
        className={`kit-panel-handle kit-panel-handle-${side}${dragging ? ' kit-panel-handle-on' : ''}`}
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={Math.round(width)}
        title={handleLabel}
        aria-label={handleLabel}
        onPointerDown={onPointerDown}
      />
    </div>
  );
}

interface SidePanelProps {
  side: PanelSide;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  header?: ReactNode;
  headerSlot?: ReactNode;
  footer?: ReactNode;
  reserve?: number;
  initial?: number;
  min?: number;
  max?: number;
  railless?: boolean;
  children?: ReactNode;
}

/** An open panel with header, body and footer; collapsed, an expand strip (or nothing when railless). */
export function SidePanel({ side, open, onOpenChange, header, headerSlot, footer, reserve, initial, min, max, railless = false, children }: SidePanelProps) {
  if (!open) return railless ? null : <PanelExpandStrip side={side} onPress={() => onOpenChange(true)} />;
  const showHeader = headerSlot !== undefined || header !== undefined;
  return (
    <ResizableSidePanel side={side} reserve={reserve} initial={initial} min={min} max={max}>
      {showHeader && (
        <div className="kit-panel-header">
          {headerSlot ?? (
            <>
              <div className="kit-panel-title">{header}</div>
              <PanelCollapseButton side={side} onPress={() => onOpenChange(false)} />
            </>
          )}
        </div>
      )}
      <div className="kit-panel-content">{children}</div>
      {footer !== undefined && <div className="kit-panel-footer">{footer}</div>}
    </ResizableSidePanel>
  );
}

export interface SidePanelTab {
  id: string;
  label: string;
  icon?: ComponentType<{ size?: number }>;
  title?: string;
  render: (close?: () => void) => ReactNode;
}

interface TabbedSidePanelProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tabs: SidePanelTab[];
  value?: string;
  onChange?: (id: string) => void;
  railless?: boolean;
}

/** The right panel with pill tabs; a single tab gets no header and a close function instead. */
export function TabbedSidePanel({ open, onOpenChange, tabs, value, onChange, railless = true }: TabbedSidePanelProps) {
  const current = tabs.find((tab) => tab.id === value) ?? tabs[0];
  const close = useCallback(() => onOpenChange(false), [onOpenChange]);
  if (!current) return null;
  const single = tabs.length === 1;
  const headerSlot = single ? undefined : (
    <>
      <ViewTabs variant="pill" tabs={tabs} active={current.id} onSelect={(id) => onChange?.(id)} />
      <span className="kit-panel-spacer" />
      <PanelCollapseButton side="right" onPress={close} />
    </>
  );
  return (
    <SidePanel side="right" open={open} onOpenChange={onOpenChange} headerSlot={headerSlot} railless={railless}>
      {current.render(single ? close : undefined)}
    </SidePanel>
  );
}

// Row pieces that panel lists are built from.

type Indent = 'flush' | 'nested' | 'edge';

interface RowButtonProps {
  selected?: boolean;
  icon?: ReactNode;
  trailing?: ReactNode;
  indent?: Indent;
  onClick?: () => void;
  title?: string;
  children?: ReactNode;
}

function RowButton({ selected = false, icon, trailing, indent = 'flush', onClick, title, children }: RowButtonProps) {
  return (
    <button type="button" title={title} className={`kit-row kit-row-${indent}${selected ? ' kit-row-on' : ''}`} aria-pressed={selected} onClick={onClick}>
      {icon}
      <span className="kit-row-label">{children}</span>
      {trailing}
    </button>
  );
}

interface RowClickableProps {
  selected?: boolean;
  onActivate: () => void;
  onDoubleClick?: () => void;
  className?: string;
  children?: ReactNode;
}

function RowClickable({ selected = false, onActivate, onDoubleClick, className = '', children }: RowClickableProps) {
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onActivate();
    }
  };
  return (
    <div role="button" tabIndex={0} className={`kit-row ${selected ? 'kit-row-on' : ''} ${className}`} onClick={onActivate} onDoubleClick={onDoubleClick} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}

function RowCheck({ checked, onToggle, count, children }: { checked: boolean; onToggle: () => void; count?: number; children?: ReactNode }) {
  return (
    <button type="button" className="kit-row kit-row-flush" aria-pressed={checked} onClick={onToggle}>
      <span className={`kit-check${checked ? ' kit-check-on' : ''}`} aria-hidden />
      <span className="kit-row-label">{children}</span>
      {count !== undefined && <span className="kit-row-count">{count}</span>}
    </button>
  );
}

function RowLink({ onClick, children }: { onClick: () => void; children?: ReactNode }) {
  return (
    <button type="button" className="kit-row-link" onClick={onClick}>
      {children}
    </button>
  );
}

function RowEmpty({ children }: { children?: ReactNode }) {
  return <div className="kit-row-empty">{children}</div>;
}

function FooterAction({ onClick, disabled = false, icon, children }: { onClick: () => void; disabled?: boolean; icon?: ReactNode; children?: ReactNode }) {
  return (
    <button type="button" className="kit-footer-action" disabled={disabled} onClick={onClick}>
      {icon}
      {children}
    </button>
  );
}

function Section({ title, action, children }: { title: ReactNode; action?: ReactNode; children?: ReactNode }) {
  return (
    <section className="kit-panel-section">
      <div className="kit-panel-section-title">
        <span>{title}</span>
        {action}
      </div>
      {children}
    </section>
  );
}

/** The panel's scrolling body; `ref` gets its element, which a windowed list scrolls in. */
function Body({ small = false, ref, children }: { small?: boolean; ref?: Ref<HTMLDivElement>; children?: ReactNode }) {
  return (
    <div ref={ref} className={`kit-panel-body${small ? ' kit-panel-body-sm' : ''}`}>
      {children}
    </div>
  );
}

function Footer({ children }: { children?: ReactNode }) {
  return <div className="kit-panel-footer">{children}</div>;
}

export const SidePanelRow = { Button: RowButton, Clickable: RowClickable, Check: RowCheck, Link: RowLink, Empty: RowEmpty, FooterAction, Section, Body, Footer };
