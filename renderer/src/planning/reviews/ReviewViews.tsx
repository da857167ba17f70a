import { memo, useMemo } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Calendar } from 'lucide-react';
import { DeadlineBadge, measureShownRow, useScrollMargin } from '../../kit';
import { DeadlineButton } from '../deadline';
import { daysUntilDue } from '../model/dates';
import { ReviewStatusPill } from '../status';
import { reviewBuckets, type Review } from './reviewModel';

export interface ReviewRowHandlers {
  onSelect: (id: string) => void;
  onSetStatus: (id: string, status: string) => void;
  onSetDueDate: (id: string, date: string) => void;
  onClearDueDate: (id: string) => void;
}

export function DueButton({ review, handlers, showDate = false }: { review: Review; handlers: Omit<ReviewRowHandlers, 'onSelect' | 'onSetStatus'>; showDate?: boolean }) {
  const days = daysUntilDue(review.dueDate, Date.now());
  return (
    <DeadlineButton
      deadline={review.dueDate}
      title={review.dueDate ? 'Change due date' : 'Set due date'}
      onSet={(date) => handlers.onSetDueDate(review.id, date)}
      onClear={() => handlers.onClearDueDate(review.id)}
    >
      {showDate ? (
        review.dueDate ?? 'Set due date'
      ) : days !== undefined ? (
        <DeadlineBadge days={days} />
      ) : (
        <span className="deadline-faint">
          <Calendar size={12} /> due
        </span>
      )}
    </DeadlineButton>
  );
}

interface RowProps {
  review: Review;
  handlers: ReviewRowHandlers;
  table?: boolean;
  index?: number;
  /** The row's place among all rows (1-based), as only some are in the page. */
  rowIndex?: number;
  measure?: (node: HTMLElement | null) => void;
  /** Where a windowed row sits in its list. */
  top?: number;
}

/** A row's height before it is measured: its minimum height, which includes its bottom border. */
const ROW_ESTIMATE = 34;

/**
 * Only the rows near the view are in the page, so 500 reviews mount as fast as a screenful. The
 * rows sit in `scroller` (the section's scrolling centre) below whatever comes before them there,
 * which is measured after each render.
 */
function WindowedRows({ reviews, handlers, scroller, table, label }: { reviews: Review[]; handlers: ReviewRowHandlers; scroller: HTMLElement | null; table?: boolean; label?: string }) {
  const [list, offset] = useScrollMargin(scroller);
  const rows = useVirtualizer({
    count: reviews.length,
    getScrollElement: () => scroller,
    estimateSize: () => ROW_ESTIMATE,
    overscan: 8,
    scrollMargin: offset,
    getItemKey: (index) => reviews[index]!.id,
    measureElement: measureShownRow,
  });
  return (
    // The table's rows follow its header row; a bucket's rows are a table of their own.
    <div
      ref={list}
      role={table ? 'rowgroup' : 'table'}
      aria-label={label}
      aria-rowcount={table ? undefined : reviews.length}
      className="review-rows"
      style={{ height: rows.getTotalSize() }}
    >
      {rows.getVirtualItems().map((item) => (
        <ReviewRow
          key={item.key}
          review={reviews[item.index]!}
          handlers={handlers}
          table={table}
          index={item.index}
          rowIndex={item.index + (table ? 2 : 1)}
          measure={rows.measureElement}
          top={item.start - offset}
        />
      ))}
    </div>
  );
}

// A row changes only with its review: papers arriving for 500 reviews re-render none of them.
const ReviewRow = memo(function ReviewRow({ review, handlers, table, index, rowIndex, measure, top }: RowProps) {
  const status = (
    <span role="cell" onClick={(e) => e.stopPropagation()}>
      <ReviewStatusPill status={review.status} onChange={(next) => handlers.onSetStatus(review.id, next)} compact={!table} />
    </span>
  );
  return (
    <div
      ref={measure}
      data-index={index}
      aria-rowindex={rowIndex}
      // Placed by `top`, not a transform: a transform would hold the row's fixed menus inside it.
      style={top === undefined ? undefined : { top }}
      className={table ? 'review-table-row' : 'review-board-row'}
      role="row"
      title="Open this review"
      onClick={() => handlers.onSelect(review.id)}
    >
      {!table && status}
      <span role="cell" className="review-row-title">
        {review.title}
      </span>
      <span role="cell" className="review-row-venue">
        {review.venue?.name ?? 'No venue'}
      </span>
      {table && status}
      <span role="cell" className="review-row-due">
        <DueButton review={review} handlers={handlers} />
      </span>
    </div>
  );
});

const BUCKETS = [
  { key: 'now', title: 'Now', tone: 'error' },
  { key: 'week', title: 'This week', tone: 'neutral' },
  { key: 'later', title: 'Later', tone: 'neutral' },
  { key: 'noDate', title: 'No date', tone: 'neutral' },
] as const;

interface ViewProps {
  reviews: Review[];
  handlers: ReviewRowHandlers;
  /** The element the rows scroll in. */
  scroller: HTMLElement | null;
}

/** Reviews grouped by how soon they are due; the buckets use the time of each rebuild. Unchanged while papers arrive. */
export const ReviewBoard = memo(function ReviewBoard({ reviews, handlers, scroller }: ViewProps) {
  const buckets = useMemo(() => reviewBuckets(reviews, Date.now()), [reviews]);
  const shown = BUCKETS.filter((b) => buckets[b.key].length > 0);
  if (shown.length === 0) return <div className="planning-muted review-empty">No reviews in this filter.</div>;
  return (
    <div className="review-board">
      {shown.map((b) => (
        <section key={b.key} className="review-bucket" aria-label={b.title}>
          <h3 className={`review-bucket-title${b.tone === 'error' ? ' review-bucket-now' : ''}`}>
            {b.title} <span className="planning-muted">[{buckets[b.key].length}]</span>
          </h3>
          <WindowedRows reviews={buckets[b.key]} handlers={handlers} scroller={scroller} label={b.title} />
        </section>
      ))}
    </div>
  );
});

export const ReviewTable = memo(function ReviewTable({ reviews, handlers, scroller }: ViewProps) {
  if (reviews.length === 0) return <div className="planning-muted review-empty">No reviews in this filter.</div>;
  return (
    <div className="review-table" role="table" aria-label="Reviews" aria-rowcount={reviews.length + 1}>
      <div className="review-table-row review-table-head" role="row" aria-rowindex={1}>
        <span role="columnheader">Submission</span>
        <span role="columnheader">Venue</span>
        <span role="columnheader">Status</span>
        <span role="columnheader" className="review-row-due">
          Due
        </span>
      </div>
      <WindowedRows reviews={reviews} handlers={handlers} scroller={scroller} table />
    </div>
  );
});
