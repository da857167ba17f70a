import { Highlighter, StickyNote, Trash2 } from 'lucide-react';

// Rendered inside the reader, not on the document body: a hidden tab takes its toolbars with it,
// so none floats over another section or acts on a reader no longer shown.
function Floating({ x, y, room, label, children }: { x: number; y: number; room: number; label: string; children: React.ReactNode }) {
  return (
    <div
      className="reader-floating"
      role="toolbar"
      aria-label={label}
      style={{ left: Math.min(x, window.innerWidth - room), top: y + 6 }}
      // Pressing a button must not drop the text selection it acts on.
      onMouseDown={(e) => e.preventDefault()}
    >
      {children}
    </div>
  );
}

/** Shown beside a pending selection: keep it as a highlight, or as a highlight with a note. */
export function SelectionToolbar({ x, y, onHighlight, onNote }: { x: number; y: number; onHighlight: () => void; onNote: () => void }) {
  return (
    <Floating x={x} y={y} room={150} label="Selection">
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
export function HighlightToolbar({ x, y, onDelete }: { x: number; y: number; onDelete: () => void }) {
  return (
    <Floating x={x} y={y} room={160} label="Highlight">
      <button type="button" className="reader-floating-button" onClick={onDelete}>
        <Trash2 size={13} /> Delete highlight
      </button>
    </Floating>
  );
}
