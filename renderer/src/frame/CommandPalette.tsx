import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { BookOpen } from 'lucide-react';
import { useEscapeLayer, useFocusTrap } from '../kit';
import { usePapers, type Paper } from '../library/model';
import { moveCursor, paletteResults, type PaletteItem } from './paletteItems';

interface CommandPaletteProps {
  commands: PaletteItem[];
  onOpenPaper: (paper: Paper) => void;
  onClose: () => void;
}

export function CommandPalette({ commands, onOpenPaper, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState('');
  const [cursor, setCursor] = useState(0);
  const { papers } = usePapers();
  const panel = useRef<HTMLDivElement | null>(null);
  const list = useRef<HTMLUListElement | null>(null);
  // The trap focuses the field (its first stop) and gives the focus back on close; an autoFocus
  // would move it first, and the trap would then hand it back to the field that went away.
  useFocusTrap(panel, true);
  useEscapeLayer(onClose);

  const items = useMemo(
    () =>
      paletteResults(query, commands, papers, (paper) => ({
        id: `paper-${paper.id}`,
        label: paper.title,
        hint: paper.year !== 0 ? String(paper.year) : undefined,
        icon: BookOpen,
        run: () => onOpenPaper(paper),
      })),
    [query, commands, papers, onOpenPaper],
  );
  // The arrows move the highlight past the list's edge in a short window: keep it in view.
  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [cursor, items]);
  const runItem = (item: PaletteItem) => {
    item.run();
    onClose();
  };

  return createPortal(
    <div
      className="palette-backdrop"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // The press would move the focus to the page after the trap gave it back.
        event.preventDefault();
        onClose();
      }}
    >
      <div ref={panel} className="palette" role="dialog" aria-modal="true" aria-label="Command palette">
        <input
          className="palette-input"
          placeholder="Search commands and your library..."
          aria-label="Search commands and your library"
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setCursor(0);
          }}
          onKeyDown={(event) => {
            const moved = moveCursor(cursor, event.key, items.length);
            if (moved !== null) {
              event.preventDefault();
              setCursor(moved);
            } else if (event.key === 'Enter') {
              const item = items[cursor];
              if (item) {
                event.preventDefault();
                runItem(item);
              }
            }
          }}
        />
        <ul ref={list} className="palette-list" role="listbox" aria-label="Results">
          {items.length === 0 && <li className="palette-empty">No matching commands or papers.</li>}
          {items.map((item, index) => (
            <li
              key={item.id}
              role="option"
              aria-selected={index === cursor}
              className={`palette-row${index === cursor ? ' palette-row-on' : ''}`}
              onMouseMove={() => index !== cursor && setCursor(index)}
              onClick={() => runItem(item)}
            >
              {item.icon && <item.icon size={14} />}
              <span className="palette-label">{item.label}</span>
              {item.hint && <span className="palette-hint">{item.hint}</span>}
            </li>
          ))}
        </ul>
      </div>
    </div>,
    document.body,
  );
}
