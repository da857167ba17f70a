import { useEffect, useRef } from 'react';
import { Trash2 } from 'lucide-react';
import { unsavedWork } from '../../bridge';
import { useConfirm } from '../../kit';
import { DEFAULT_HIGHLIGHT, isPending, type UserAnnotation } from './annotationStore';

interface NotesPanelProps {
  annotations: UserAnnotation[];
  loading: boolean;
  error: string | null;
  /** The annotation whose note is being edited. */
  editingId: string | null;
  setEditingId: (id: string | null) => void;
  onJump: (pageNo: number) => void;
  /** May return a promise that ends when the note is stored. */
  onUpdate: (id: string, patch: { note_text: string }) => Promise<unknown> | void;
  onRemove: (id: string) => void;
  /** Shown without edits or deletes (the translated view). */
  readOnly?: boolean;
}

/** The Notes tab: the paper's highlights and notes, for jumping, editing notes and deleting. */
export function NotesPanel({ annotations, loading, error, editingId, setEditingId, onJump, onUpdate, onRemove, readOnly = false }: NotesPanelProps) {
  const { confirm, confirmDialog } = useConfirm();
  const askRemove = async (id: string) => {
    const ok = await confirm({ title: 'Delete this annotation?', body: 'The highlight/note will be removed. This can’t be undone.', confirmLabel: 'Delete', danger: true });
    if (ok) onRemove(id);
  };
  return (
    <div className="reader-notes">
      {error && (
        <div className="reader-notes-error" role="alert">
          {error}
        </div>
      )}
      {annotations.length === 0 && !loading && <div className="reader-notes-empty">Select text in the PDF, then choose Highlight or Note.</div>}
      {annotations.map((a) => {
        // A placeholder offers nothing until the engine has stored it.
        const actionable = !readOnly && !isPending(a.annotation_id);
        return (
          <article key={a.annotation_id} className={`reader-note${isPending(a.annotation_id) ? ' reader-note-pending' : ''}`} data-annotation-id={a.annotation_id}>
            <header className="reader-note-head">
              <span className="reader-note-swatch" style={{ background: a.color || DEFAULT_HIGHLIGHT }} />
              <button type="button" className="reader-note-page" onClick={() => onJump(a.page_no)}>
                p.{a.page_no}
              </button>
              <span className="reader-note-spacer" />
              {actionable && (
                <button type="button" className="kit-icon-button reader-note-delete" aria-label="Delete annotation" title="Delete annotation" onClick={() => void askRemove(a.annotation_id)}>
                  <Trash2 size={13} />
                </button>
              )}
            </header>
            <button type="button" className="reader-note-quote" onClick={() => onJump(a.page_no)}>
              {a.quoted_text}
            </button>
            {editingId === a.annotation_id && actionable ? (
              <NoteEditor
                note={a.note_text}
                onDone={(text) => {
                  setEditingId(null);
                  return text !== a.note_text ? onUpdate(a.annotation_id, { note_text: text }) : undefined;
                }}
              />
            ) : a.note_text !== '' ? (
              <button type="button" className="reader-note-text" disabled={!actionable} onClick={() => setEditingId(a.annotation_id)}>
                {a.note_text}
              </button>
            ) : (
              actionable && (
                <button type="button" className="reader-note-add" onClick={() => setEditingId(a.annotation_id)}>
                  + Add note
                </button>
              )
            )}
          </article>
        );
      })}
      {confirmDialog}
    </div>
  );
}

/** A note is stored when its field loses focus, or before the page goes while it is still being typed. */
function NoteEditor({ note, onDone }: { note: string; onDone: (trimmed: string) => Promise<unknown> | void }) {
  const area = useRef<HTMLTextAreaElement | null>(null);
  const done = useRef(onDone);
  done.current = onDone;
  const finished = useRef(false);
  const finish = (text: string) => {
    if (finished.current) return undefined;
    finished.current = true;
    return done.current(text.trim());
  };
  useEffect(() => {
    area.current?.focus();
    return unsavedWork.register({ flush: () => (area.current ? finish(area.current.value) : undefined) });
    // Registered once for the field's life; `finish` reads the latest props through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return <textarea ref={area} className="reader-note-editor" rows={2} defaultValue={note} placeholder="Add a note…" onBlur={(e) => void finish(e.currentTarget.value)} />;
}
