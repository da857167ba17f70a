import { memo, type MouseEvent } from 'react';
import { BookOpen } from 'lucide-react';
import { Tooltip } from '../../kit';
import type { LibraryColumns, Paper } from '../model';
import { addedDate, formatCompactCount } from './format';

export interface PaperRowProps {
  paper: Paper;
  columns: LibraryColumns;
  selected: boolean;
  indexing: boolean;
  openable: boolean;
  /** Grid tracks and the row's offset in the list: plain values, so an unchanged row is not redrawn. */
  template: string;
  offset: number;
  index: number;
  measure: (element: HTMLElement | null) => void;
  onSelect: (id: string, mods: { shift: boolean; toggle: boolean }) => void;
  onContextMenu: (id: string, event: MouseEvent) => void;
  onOpenPdf: (paper: Paper) => void;
}

const grouping = new Intl.NumberFormat();

/** One paper in the table's grid; cells follow the visible columns. */
export const PaperRow = memo(function PaperRow({ paper, columns, selected, indexing, openable, template, offset, index, measure, onSelect, onContextMenu, onOpenPdf }: PaperRowProps) {
  const added = columns.dateAdded ? addedDate(paper.dateAdded) : null;
  return (
    <div
      ref={measure}
      data-index={index}
      data-paper-id={paper.id}
      role="option"
      aria-selected={selected}
      className={`lib-row${selected ? ' lib-row-selected' : ''}`}
      style={{ gridTemplateColumns: template, transform: `translateY(${offset}px)` }}
      onMouseDown={(event) => {
        if (event.shiftKey) event.preventDefault();
      }}
      onClick={(event) => onSelect(paper.id, { shift: event.shiftKey, toggle: event.metaKey || event.ctrlKey })}
      onContextMenu={(event) => onContextMenu(paper.id, event)}
      onDoubleClick={() => openable && onOpenPdf(paper)}
    >
      {columns.pdf && (
        <div className="lib-cell lib-cell-pdf">
          {openable && (
            <Tooltip label="Open the PDF">
              <button
                type="button"
                className="lib-icon-button"
                aria-label="Open the PDF"
                onClick={(event) => {
                  event.stopPropagation();
                  onOpenPdf(paper);
                }}
              >
                <BookOpen size={13} />
              </button>
            </Tooltip>
          )}
          {indexing ? (
            <span className="lib-spinner" title="Indexing…" aria-label="Indexing" role="img" />
          ) : (
            paper.indexStatus === 'failed' && <span className="lib-dot-failed" title="PDF indexing failed — select this reference to retry" aria-label="Indexing failed" role="img" />
          )}
        </div>
      )}
      <div className="lib-cell lib-cell-title">
        <span className="lib-ellipsis" title={paper.title}>
          {paper.title}
        </span>
        {paper.doi === '' && (
          <span className="lib-pill" title="No DOI — verify or add one so this reference is citable and dedup-safe">
            No DOI
          </span>
        )}
      </div>
      {columns.authors && (
        <div className="lib-cell lib-ellipsis" title={paper.authors}>
          {paper.authors}
        </div>
      )}
      {columns.year && <div className="lib-cell">{paper.year === 0 ? '' : paper.year}</div>}
      {columns.venue && (
        <div className="lib-cell lib-ellipsis" title={paper.venue}>
          {paper.venue}
        </div>
      )}
      {columns.type && (
        <div className="lib-cell">
          <span className="lib-badge-neutral">{paper.type}</span>
        </div>
      )}
      {columns.citations && (
        <div className="lib-cell lib-right" title={paper.citations === undefined ? undefined : `${grouping.format(paper.citations)} citations`}>
          {paper.citations === undefined ? '' : formatCompactCount(paper.citations)}
        </div>
      )}
      {columns.dateAdded && (
        <div className="lib-cell" title={added?.full}>
          {added?.short ?? ''}
        </div>
      )}
      <div />
    </div>
  );
});
