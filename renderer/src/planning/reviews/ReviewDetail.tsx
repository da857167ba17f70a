import { ArrowLeft, FileText } from 'lucide-react';
import { Button, DeadlineBadge } from '../../kit';
import { daysUntilDue } from '../model/dates';
import { ReviewStatusPill } from '../status';
import { ReviewNotesEditor } from './ReviewNotesEditor';
import { paperName, type Review, type ReviewPaper } from './reviewModel';
import { DueButton, type ReviewRowHandlers } from './ReviewViews';

interface ReviewDetailProps {
  review: Review;
  papers: ReviewPaper[];
  attaching: boolean;
  message: string | null;
  handlers: ReviewRowHandlers;
  onOpenPaper: (paper: ReviewPaper) => void;
  onAttach: () => void;
  onSaveNotes: (text: string) => Promise<unknown> | void;
}

export function ReviewDetail({ review, papers, attaching, message, handlers, onOpenPaper, onAttach, onSaveNotes }: ReviewDetailProps) {
  const days = daysUntilDue(review.dueDate, Date.now());
  return (
    <div className="review-detail">
      <div className="review-detail-head">
        <div>
          <div className="review-eyebrow">Review</div>
          <h2 className="review-detail-title">{review.title}</h2>
          <div className="review-detail-sub">
            <span>{review.venue?.name ?? 'No venue'}</span>
            {days !== undefined && <DeadlineBadge days={days} />}
          </div>
        </div>
        <ReviewStatusPill status={review.status} onChange={(status) => handlers.onSetStatus(review.id, status)} />
      </div>
      <div className="review-cards">
        <section className="review-card" aria-label="Due date">
          <h3>Due date</h3>
          <DueButton review={review} handlers={handlers} showDate />
        </section>
        <section className="review-card" aria-label="Manuscript PDF">
          <h3>Manuscript PDF</h3>
          {papers.length === 0 ? (
            <div className="planning-muted">No manuscript PDF attached.</div>
          ) : (
            papers.map((paper) => (
              <div key={paper.paper_id} className="review-paper">
                <FileText size={14} />
                <span className="review-paper-name">{paperName(paper)}</span>
                <Button variant="secondary" size="sm" onClick={() => onOpenPaper(paper)}>
                  Open
                </Button>
              </div>
            ))
          )}
          {message && (
            <div className="planning-error" role="alert">
              {message}
            </div>
          )}
          <Button variant="secondary" size="sm" disabled={attaching} onClick={onAttach}>
            {attaching ? 'Attaching...' : papers.length ? 'Attach another PDF' : 'Attach PDF'}
          </Button>
        </section>
      </div>
      <section className="review-card" aria-label="Notes">
        <h3>Notes</h3>
        <ReviewNotesEditor key={review.id} value={review.memo ?? ''} onSave={onSaveNotes} />
      </section>
    </div>
  );
}

export function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <Button variant="ghost" size="sm" onClick={onBack}>
      <ArrowLeft size={14} /> Back
    </Button>
  );
}
