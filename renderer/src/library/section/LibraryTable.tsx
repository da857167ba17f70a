import { useCallback, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { ArrowDown, ArrowUp, Paperclip } from 'lucide-react';
import { Tooltip } from '../../kit';
import { droppedFiles } from '../import';
import { hasOpenablePdf, type LibraryColumns, type LibrarySortKey, type Paper, type SortField } from '../model';
import { ColumnsMenu } from './ColumnsMenu';
import { gridMinWidth, gridTemplate, SORT_COLUMNS, type OptionalColumn } from './columns';
import { PaperRow } from './PaperRow';

export const ROW_ESTIMATE = 32;
export const ROW_OVERSCAN = 12;

interface LibraryTableProps {
  papers: Paper[];
  columns: LibraryColumns;
  sortKey: LibrarySortKey;
  selectedSet: ReadonlySet<string>;
  activeId: string | null;
  isIndexing: (paperId: string) => boolean;
  empty: ReactNode;
  onSort: (field: SortField) => void;
  onToggleColumn: (column: OptionalColumn) => void;
  onSelect: (id: string, mods: { shift: boolean; toggle: boolean }) => void;
  onKey: (key: 'ArrowUp' | 'ArrowDown' | 'Escape') => void;
  onContextMenu: (id: string, event: MouseEvent) => void;
  onOpenPdf: (paper: Paper) => void;
  onFiles: (files: File[]) => void;
  /** Changes with the search, collection or filters: new results are read from the top. */
  resultsKey?: string;
}

function SortButton({ field, label, sortKey, onSort }: { field: SortField; label: string; sortKey: LibrarySortKey; onSort: (f: SortField) => void }) {
  const dir = sortKey === `${field}-asc` ? 'asc' : sortKey === `${field}-desc` ? 'desc' : null;
  const tip = dir === 'asc' ? `Sort by ${label} (descending)` : dir === 'desc' ? 'Clear sorting' : `Sort by ${label}`;
  return (
    <Tooltip label={tip}>
      <button type="button" className={`lib-sort${field === 'citations' ? ' lib-right' : ''}`} aria-label={`Sort by ${label}`} onClick={() => onSort(field)}>
        <span className="lib-sort-label">{label}</span>
        {dir === 'asc' && <ArrowUp size={11} />}
        {dir === 'desc' && <ArrowDown size={11} />}
      </button>
    </Tooltip>
  );
}

// A row's height as the resize observer reports it. A row just mounted (no report yet) keeps its
// known or estimated height rather than reading offsetHeight, which would lay out the page in the
// middle of every keystroke's commit; the observer's first report follows before the paint.
function measureRow(element: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLDivElement, Element>): number {
  const box = entry?.borderBoxSize?.[0];
  if (box) return Math.round(box.blockSize);
  const index = instance.indexFromElement(element);
  return instance.measurementsCache[index]?.size ?? ROW_ESTIMATE;
}

/** The papers as a windowed listbox: only the rows near the visible window are in the page. */
export function LibraryTable(props: LibraryTableProps) {
  const { papers, columns, sortKey, selectedSet, activeId, isIndexing } = props;
  const scroller = useRef<HTMLDivElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const [margin, setMargin] = useState(0);
  const [dragOver, setDragOver] = useState(false);
  const template = gridTemplate(columns);
  const least = gridMinWidth(columns);
  const rows = useVirtualizer({
    count: papers.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_ESTIMATE,
    overscan: ROW_OVERSCAN,
    getItemKey: (index) => papers[index]!.id,
    scrollMargin: margin,
    // The header is sticky over the rows' top: a row brought into view must land below it.
    scrollPaddingStart: margin,
    measureElement: measureRow,
  });
  // Measured once: the header above the rows inside the same scroller.
  useLayoutEffect(() => {
    if (list.current) setMargin(list.current.offsetTop);
  }, [papers.length > 0]);

  // Declared before the active row's scroll so that a shown active row is brought back into view.
  const resultsKey = props.resultsKey ?? '';
  const lastResults = useRef(resultsKey);
  useLayoutEffect(() => {
    if (lastResults.current === resultsKey) return;
    lastResults.current = resultsKey;
    rows.scrollToOffset(0);
  }, [resultsKey]);

  const activeIndex = activeId === null ? -1 : papers.findIndex((p) => p.id === activeId);
  useLayoutEffect(() => {
    if (activeIndex >= 0) rows.scrollToIndex(activeIndex, { align: 'auto' });
  }, [activeIndex, papers]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') props.onKey('Escape');
    else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      props.onKey(event.key);
    }
  };
  const onDrop = useCallback(
    (event: DragEvent) => {
      event.preventDefault();
      setDragOver(false);
      const files = droppedFiles(event);
      if (files.length > 0) props.onFiles(files);
    },
    [props.onFiles],
  );
  const sortable = SORT_COLUMNS.filter((c) => c.column === null || columns[c.column]);
  return (
    <div
      ref={scroller}
      className="lib-table"
      tabIndex={0}
      role="listbox"
      aria-multiselectable="true"
      aria-label="Library papers"
      onKeyDown={onKeyDown}
      onDragOver={(event) => {
        event.preventDefault();
        setDragOver(true);
      }}
      onDragLeave={() => setDragOver(false)}
      onDrop={onDrop}
    >
      {papers.length > 0 && (
        <div className="lib-row lib-head" style={{ gridTemplateColumns: template, minWidth: least }}>
          {columns.pdf && (
            <Tooltip label="Attached file">
              <span className="lib-cell" aria-label="Attached file" role="img">
                <Paperclip size={12} />
              </span>
            </Tooltip>
          )}
          {sortable.map((c) => (
            <SortButton key={c.field} field={c.field} label={c.label} sortKey={sortKey} onSort={props.onSort} />
          ))}
          <ColumnsMenu columns={columns} onToggle={props.onToggleColumn} />
        </div>
      )}
      {papers.length === 0 ? (
        props.empty
      ) : (
        <div ref={list} className="lib-rows" style={{ height: rows.getTotalSize(), minWidth: `calc(${least}px + 2 * var(--spacing-md))` }}>
          {rows.getVirtualItems().map((item) => {
            const paper = papers[item.index]!;
            const indexing = isIndexing(paper.id);
            return (
              <PaperRow
                key={item.key}
                index={item.index}
                measure={rows.measureElement}
                paper={paper}
                columns={columns}
                selected={selectedSet.has(paper.id)}
                indexing={indexing}
                openable={hasOpenablePdf(paper, indexing)}
                template={template}
                offset={item.start - margin}
                onSelect={props.onSelect}
                onContextMenu={props.onContextMenu}
                onOpenPdf={props.onOpenPdf}
              />
            );
          })}
        </div>
      )}
      {dragOver && <div className="lib-drop-cover"> Drop to import .bib / .ris</div>}
    </div>
  );
}
