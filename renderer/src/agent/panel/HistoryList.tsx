import { useEffect, useRef, useState } from 'react';
import { SearchField } from '../../kit';
import { useEscapeLayer } from '../../kit/overlays';
import type { ChatHistoryItem } from '../store/history';

/** "just now", "5m ago", "3h ago", "yesterday", "4d ago", else the local date. */
export function ageText(updatedAt: number, now = Date.now()): string {
  const minutes = Math.floor((now - updatedAt) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days === 1) return 'yesterday';
  if (days < 7) return `${days}d ago`;
  return new Date(updatedAt).toLocaleDateString();
}

interface HistoryListProps {
  items: ChatHistoryItem[];
  total: number;
  query: string;
  setQuery: (q: string) => void;
  currentId: string;
  onOpen: (id: string) => void;
  onRename: (id: string, title: string) => void;
  onDelete: (item: ChatHistoryItem) => void;
  onClose: () => void;
  /** The full header's list has its own close button. */
  withClose?: boolean;
  /** A question about one of its rows is on screen (the delete confirmation): presses there are not outside. */
  held?: boolean;
  /** The chat whose answer is coming in now: it reads as used now, whatever its last save says. */
  answeringId?: string | null;
}

function RenameField({ initial, label, onCommit, onCancel }: { initial: string; label: string; onCommit: (t: string) => void; onCancel: () => void }) {
  const [value, setValue] = useState(initial);
  const done = useRef(false);
  return (
    <input
      className="agent-title-input"
      aria-label={label}
      autoFocus
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          // The focus may move on before the key is done; the key must not press what it lands on.
          e.preventDefault();
          done.current = true;
          onCommit(value);
        } else if (e.key === 'Escape') {
          e.stopPropagation();
          done.current = true;
          onCancel();
        }
      }}
      onBlur={() => {
        if (!done.current) onCommit(value);
      }}
    />
  );
}

export { RenameField };

const TAB_STOPS = 'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]';

/** The layer over the transcript that lists the scope's conversations. */
export function HistoryList({ items, total, query, setQuery, currentId, onOpen, onRename, onDelete, onClose, withClose = false, held = false, answeringId = null }: HistoryListProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const isHeld = useRef(held);
  isHeld.current = held;
  // Escape through the overlay stack: a dialog over the list (the delete confirmation) takes it first.
  useEscapeLayer(onClose);
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    ref.current?.querySelector<HTMLElement>('input, button')?.focus();
    const onDown = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (!ref.current || ref.current.contains(target as Node) || isHeld.current) return;
      if (target?.closest?.('[data-agent-history-toggle]')) return;
      onClose();
    };
    document.addEventListener('mousedown', onDown, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      previous?.focus?.();
    };
  }, [onClose]);
  // The keyboard stays in the list: after a rename, on that row; when a dialog over the list
  // closes, or the row that had the focus is gone, on the list's first field.
  const refocus = useRef<string | null>(null);
  const wasHeld = useRef(held);
  const focusedRow = useRef<string | null>(null);
  useEffect(() => {
    const list = ref.current;
    if (!list) return;
    if (refocus.current !== null && renaming === null) {
      const id = refocus.current;
      refocus.current = null;
      const row = [...list.querySelectorAll<HTMLElement>('[data-history-id]')].find((el) => el.dataset.historyId === id);
      row?.querySelector<HTMLElement>('.agent-history-open')?.focus();
    }
    const released = wasHeld.current && !held;
    wasHeld.current = held;
    const rowGone = focusedRow.current !== null && !items.some((item) => item.id === focusedRow.current);
    if (held || !(released || rowGone)) return;
    if (rowGone) focusedRow.current = null;
    if (document.activeElement === document.body || document.activeElement === null) list.querySelector<HTMLElement>('input, button')?.focus();
  });
  const endRename = (id: string) => {
    refocus.current = id;
    setRenaming(null);
  };
  const trimmed = query.trim();
  return (
    <div
      className="agent-history"
      ref={ref}
      role="dialog"
      aria-label="Conversation history"
      onFocus={(e) => (focusedRow.current = (e.target as Element).closest<HTMLElement>('[data-history-id]')?.dataset.historyId ?? null)}
      onKeyDown={(e) => {
        // The list lies over the transcript: Tab goes round the list, never into what it covers.
        if (e.key !== 'Tab' || !ref.current) return;
        const stops = [...ref.current.querySelectorAll<HTMLElement>(TAB_STOPS)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);
        const edge = e.shiftKey ? stops[0] : stops[stops.length - 1];
        if (stops.length === 0 || e.target !== edge) return;
        e.preventDefault();
        (e.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
      }}
    >
      <div className="agent-history-search">
        <SearchField value={query} onChange={setQuery} placeholder="Search chats..." />
        {withClose && (
          <button type="button" className="agent-header-button" onClick={onClose}>
            Close
          </button>
        )}
      </div>
      <div className="agent-history-list">
        {total === 0 ? (
          <div className="agent-history-empty">No past conversations yet.</div>
        ) : items.length === 0 ? (
          <div className="agent-history-empty">{`No chats match "${trimmed}".`}</div>
        ) : (
          items.map((item) => (
            <div key={item.id} data-history-id={item.id} className={`agent-history-row${item.id === currentId ? ' agent-history-row-on' : ''}`}>
              {renaming === item.id ? (
                <RenameField
                  initial={item.title}
                  label={`Rename ${item.title}`}
                  onCommit={(t) => {
                    endRename(item.id);
                    onRename(item.id, t);
                  }}
                  onCancel={() => endRename(item.id)}
                />
              ) : (
                <>
                  <button type="button" className="agent-history-open" onClick={() => onOpen(item.id)}>
                    {item.title}
                  </button>
                  <span className="agent-history-age">{ageText(item.id === answeringId ? Date.now() : item.updatedAt)}</span>
                  <span className="agent-history-actions">
                    <button type="button" aria-label={`Rename ${item.title}`} title="Rename" onClick={() => setRenaming(item.id)}>
                      Rename
                    </button>
                    <button type="button" aria-label={`Delete ${item.title}`} title="Delete conversation" onClick={() => onDelete(item)}>
                      Delete
                    </button>
                  </span>
                </>
              )}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
