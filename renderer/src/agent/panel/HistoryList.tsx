import { useEffect, useRef, useState } from 'react';
import { SearchField } from '../../kit';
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

/** The layer over the transcript that lists the scope's conversations. */
export function HistoryList({ items, total, query, setQuery, currentId, onOpen, onRename, onDelete, onClose, withClose = false }: HistoryListProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    ref.current?.querySelector<HTMLElement>('input, button')?.focus();
    const onDown = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (!ref.current || ref.current.contains(target as Node)) return;
      if (target?.closest?.('[data-agent-history-toggle]')) return;
      onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey);
      previous?.focus?.();
    };
  }, [onClose]);
  const trimmed = query.trim();
  return (
    <div className="agent-history" ref={ref} role="dialog" aria-label="Conversation history">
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
            <div key={item.id} className={`agent-history-row${item.id === currentId ? ' agent-history-row-on' : ''}`}>
              {renaming === item.id ? (
                <RenameField
                  initial={item.title}
                  label={`Rename ${item.title}`}
                  onCommit={(t) => {
                    setRenaming(null);
                    onRename(item.id, t);
                  }}
                  onCancel={() => setRenaming(null)}
                />
              ) : (
                <>
                  <button type="button" className="agent-history-open" onClick={() => onOpen(item.id)}>
                    {item.title}
                  </button>
                  <span className="agent-history-age">{ageText(item.updatedAt)}</span>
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
