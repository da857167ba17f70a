import { useEffect, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { Highlighter, StickyNote, Trash2 } from 'lucide-react';

/** Whether `owner` is laid out: false while its tab is hidden. */
function useShown(owner: RefObject<HTMLElement | null>): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    const el = owner.current;
    if (!el) return;
    const check = () => setShown(el.getClientRects().length > 0);
    check();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(check);
    watch.observe(el);
    return () => watch.disconnect();
  }, [owner]);
  return shown;
}

// On the document body, so no scroll area clips it, but only while its reader is shown: a hidden
// tab takes its toolbars with it, so none floats over another section or acts on a reader no
// longer shown.
function Floating({ owner, x, y, room, label, children }: { owner: RefObject<HTMLElement | null>; x: number; y: number; room: number; label: string; children: ReactNode }) {
  const shown = useShown(owner);
  if (!shown) return null;
  return createPortal(
    <div
      className="reader-floating"
      role="toolbar"
      aria-label={label}
      style={{ left: Math.min(x, window.innerWidth - room), top: y + 6 }}
      // Pressing a button must not drop the text selection it acts on.
      onMouseDown={(e) => e.preventDefault()}
    >
      {children}
    </div>,
    document.body,
  );
}

/** Shown beside a pending selection: keep it as a highlight, or as a highlight with a note. */
export function SelectionToolbar({ owner, x, y, onHighlight, onNote }: { owner: RefObject<HTMLElement | null>; x: number; y: number; onHighlight: () => void; onNote: () => void }) {
  return (
    <Floating owner={owner} x={x} y={y} room={150} label="Selection">
      <button type="button" className="reader-floating-button" onClick={onHighlight}>
        <Highlighter size={13} /> Highlight
      </button>
      <button type="button" className="reader-floating-button" onClick={onNote}>
        <StickyNote size={13} /> Note
      </button>
    </Floating>
  );
}

/** Shown beside a selected highlight. */
export function HighlightToolbar({ owner, x, y, onDelete }: { owner: RefObject<HTMLElement | null>; x: number; y: number; onDelete: () => void }) {
  return (
    <Floating owner={owner} x={x} y={y} room={160} label="Highlight">
      <button type="button" className="reader-floating-button" onClick={onDelete}>
        <Trash2 size={13} /> Delete highlight
      </button>
    </Floating>
  );
}
