// Peer reviews as the front end keeps them, and the due-date buckets of the board.
import { daysUntilDue, sortByDays } from '../model/dates';
import { reviewStatusStore } from '../model/statusCategories';

export interface ReviewRecord {
  review_id: string;
  title: string;
  status?: string | null;
  venue_id?: string | null;
  venue_name?: string | null;
  due_date?: string | null;
  notes?: string | null;
  [key: string]: unknown;
}

export interface Review {
  id: string;
  title: string;
  status: string;
  venue?: { id?: string; name: string };
  dueDate?: string;
  memo?: string;
}

export interface ReviewPaper {
  paper_id: string;
  title?: string | null;
  index_status?: string | null;
  [key: string]: unknown;
}

export function mapReview(record: ReviewRecord, defaultStatus = reviewStatusStore.getDefaultId()): Review {
  const out: Review = {
    id: record.review_id,
    title: typeof record.title === 'string' ? record.title : '',
    status: typeof record.status === 'string' && record.status.trim() !== '' ? record.status : defaultStatus,
  };
  if (typeof record.venue_name === 'string' && record.venue_name !== '') {
    out.venue = { name: record.venue_name };
    if (typeof record.venue_id === 'string') out.venue.id = record.venue_id;
  }
  if (typeof record.due_date === 'string') out.dueDate = record.due_date;
  if (typeof record.notes === 'string') out.memo = record.notes;
  return out;
}

export interface ReviewBuckets<T> {
  now: T[];
  week: T[];
  later: T[];
  noDate: T[];
}

/** Overdue and due today go to "now", the next 7 days to "week"; each dated bucket by days, stable. */
export function reviewBuckets<T extends { dueDate?: string }>(reviews: readonly T[], now: Date | number): ReviewBuckets<T> {
  const buckets: ReviewBuckets<T> = { now: [], week: [], later: [], noDate: [] };
  const days = new Map<T, number | undefined>();
  for (const review of reviews) {
    const d = daysUntilDue(review.dueDate, now);
    days.set(review, d);
    if (d === undefined) buckets.noDate.push(review);
    else if (d <= 0) buckets.now.push(review);
    else if (d <= 7) buckets.week.push(review);
    else buckets.later.push(review);
  }
  const byDays = (list: T[]) => sortByDays(list, (r) => days.get(r));
  return { now: byDays(buckets.now), week: byDays(buckets.week), later: byDays(buckets.later), noDate: buckets.noDate };
}

/** A paper's name in the detail: its title, else the last segment of its id. */
export function paperName(paper: ReviewPaper): string {
  if (typeof paper.title === 'string' && paper.title.trim() !== '') return paper.title;
  const parts = paper.paper_id.split('/');
  return parts[parts.length - 1] || paper.paper_id;
}
