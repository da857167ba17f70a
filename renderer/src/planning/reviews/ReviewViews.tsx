import { memo, useMemo } from 'react';
import { Calendar } from 'lucide-react';
import { DeadlineBadge } from '../../kit';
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

// A row changes only with its review: papers arriving for 500 reviews re-render none of them.
const ReviewRow = memo(function ReviewRow({ review, handlers, table }: { review: Review; handlers: ReviewRowHandlers; table?: boolean }) {
  const status = (
    <span role="cell" onClick={(e) => e.stopPropagation()}>
      <ReviewStatusPill status={review.status} onChange={(next) => handlers.onSetStatus(review.id, next)} compact={!table} />
    </span>
  );
  return (
    <div className={table ? 'review-table-row' : 'review-board-row'} role="row" title="Open this review" onClick={() => handlers.onSelect(review.id)}>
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

/** Reviews grouped by how soon they are due; the buckets use the time of each rebuild. */
export function ReviewBoard({ reviews, handlers }: { reviews: Review[]; handlers: ReviewRowHandlers }) {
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
          <div role="table" aria-label={b.title}>
            {buckets[b.key].map((r) => (
              <ReviewRow key={r.id} review={r} handlers={handlers} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

export function ReviewTable({ reviews, handlers }: { reviews: Review[]; handlers: ReviewRowHandlers }) {
  if (reviews.length === 0) return <div className="planning-muted review-empty">No reviews in this filter.</div>;
  return (
    <div className="review-table" role="table" aria-label="Reviews">
      <div className="review-table-row review-table-head" role="row">
        <span role="columnheader">Submission</span>
        <span role="columnheader">Venue</span>
        <span role="columnheader">Status</span>
        <span role="columnheader" className="review-row-due">
          Due
        </span>
      </div>
      {reviews.map((r) => (
        <ReviewRow key={r.id} review={r} handlers={handlers} table />
      ))}
    </div>
  );
}
