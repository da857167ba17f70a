// The Reviews section's data without React: the list and each review's papers from the engine,
// optimistic edits, and attaching a PDF (engine record, PDF store, indexing). The engine client,
// the host's library bridge and the import queue are injected, so every path runs in tests.
import { errorText, type EngineClient } from '../../bridge';
import type { IndexJob } from '../../library/import';
import { createLimiter } from '../../bridge/versions';
import { createNotesSaver } from './notesSaver';
import { mapReview, type Review, type ReviewPaper, type ReviewRecord } from './reviewModel';

export interface ReviewsState {
  reviews: Review[];
  papersByReview: Record<string, ReviewPaper[]>;
  loading: boolean;
  error: string | null;
  attachError: string | null;
  attachingReviewId: string | null;
}

/** What the board, table and side list show: the state without the papers. */
export type ReviewsListState = Omit<ReviewsState, 'papersByReview'>;

export interface ReviewLibraryBridge {
  pickPdfs?: () => Promise<string[]>;
  storePdf?: (paperId: string, sourcePath: string) => Promise<{ path: string }>;
  removePdfs?: (paperId: string) => Promise<unknown>;
}

export interface ReviewsDeps {
  client: () => EngineClient | null;
  library: () => ReviewLibraryBridge | undefined;
  defaultStatus: () => string;
  trackIndex: (job: IndexJob, paper: { paperId: string; title: string }) => void;
  /** A fresh paper id: the store folder the pick is copied to before the engine reads it. */
  newPaperId: () => string;
  openReader: (target: { filePath: string; title: string; paperId: string }) => void;
  /** A change the user made did not reach the engine. */
  onError: (message: string) => void;
}

export interface NewReviewEntry {
  title: string;
  venueName?: string;
  dueDate?: string;
  pdfPath?: string;
}

export const NOT_CONNECTED = 'Engine is not connected';
export const NO_PDF_STORE = 'PDF storage is not available';
export const NO_PICKER = 'PDF picker is not available';
export const STILL_INDEXING = 'PDF is still being indexed';
export const INDEX_FAILED = 'This PDF could not be indexed, so it was detached. Attach it again to retry.';
/** Each review's papers are asked for at once, a few at a time: 500 reviews are 500 requests. */
export const PAPERS_CONCURRENCY = 6;
const PAPERS_BATCH_MS = 50;

const EMPTY: ReviewsState = { reviews: [], papersByReview: {}, loading: false, error: null, attachError: null, attachingReviewId: null };
const NO_PAPERS: ReviewPaper[] = [];
const listOf = ({ papersByReview: _papers, ...list }: ReviewsState): ReviewsListState => list;

export class ReviewsModel {
  private state: ReviewsState = EMPTY;
  private list: ReviewsListState = listOf(EMPTY);
  // Papers have listeners of their own: 500 reviews' papers arriving change nothing on the board,
  // so they must not re-render it (each render holds the thread the replies are handled on).
  private readonly listeners = new Set<() => void>();
  private readonly paperListeners = new Set<() => void>();
  private loadRun = 0;
  private readonly limit = createLimiter(PAPERS_CONCURRENCY);
  private readonly notes = createNotesSaver((id, text) => this.update(id, { notes: text }, (r) => ({ ...r, memo: text })));

  constructor(private readonly deps: ReviewsDeps) {}

  snapshot = (): ReviewsState => this.state;
  /** The state without the papers; the same object until one of its fields changes. */
  listSnapshot = (): ReviewsListState => this.list;
  /** Called when the list state changes, not when papers do. */
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  /** Called when any review's papers change. */
  subscribePapers = (listener: () => void): (() => void) => {
    this.paperListeners.add(listener);
    return () => this.paperListeners.delete(listener);
  };
  /** One review's papers; the same list until that review's papers change. */
  papersOf = (reviewId: string): ReviewPaper[] => this.state.papersByReview[reviewId] ?? NO_PAPERS;

  private set(patch: Partial<ReviewsState> | ((s: ReviewsState) => Partial<ReviewsState>)) {
    const { papersByReview, ...rest } = typeof patch === 'function' ? patch(this.state) : patch;
    const previous = this.list as Record<string, unknown>;
    const listChanged = Object.entries(rest).some(([key, value]) => previous[key] !== value);
    this.state = { ...this.state, ...rest, ...(papersByReview ? { papersByReview } : {}) };
    if (listChanged) this.list = listOf(this.state);
    const notify = [...(listChanged ? this.listeners : []), ...(papersByReview ? this.paperListeners : [])];
    for (const listener of notify) listener();
  }

  private setPapers(reviewId: string, papers: ReviewPaper[]) {
    // A direct change is newer than a loaded list still waiting in the batch.
    this.loadedPapers.delete(reviewId);
    this.set((s) => ({ papersByReview: { ...s.papersByReview, [reviewId]: papers } }));
  }

  // Papers read during a load are applied in batches: one state change (and one render of
  // the board) per batch rather than one per review.
  private loadedPapers = new Map<string, ReviewPaper[]>();
  private batchTimer: ReturnType<typeof setTimeout> | null = null;

  private queueLoadedPapers(reviewId: string, papers: ReviewPaper[]) {
    this.loadedPapers.set(reviewId, papers);
    this.batchTimer ??= setTimeout(() => this.applyLoadedPapers(), PAPERS_BATCH_MS);
  }

  /** Empties the batch (and its timer), handing back what it held. */
  private takeLoadedPapers(): Record<string, ReviewPaper[]> {
    if (this.batchTimer !== null) clearTimeout(this.batchTimer);
    this.batchTimer = null;
    const batch = Object.fromEntries(this.loadedPapers);
    this.loadedPapers = new Map();
    return batch;
  }

  private applyLoadedPapers() {
    const batch = this.takeLoadedPapers();
    if (Object.keys(batch).length > 0) this.set((s) => ({ papersByReview: { ...s.papersByReview, ...batch } }));
  }

  /** Changes one review's papers on the board and in a loaded list still waiting in the batch. */
  private updatePapers(reviewId: string, update: (papers: ReviewPaper[]) => ReviewPaper[]) {
    const queued = this.loadedPapers.get(reviewId);
    if (queued) this.loadedPapers.set(reviewId, update(queued));
    this.set((s) => ({ papersByReview: { ...s.papersByReview, [reviewId]: update(s.papersByReview[reviewId] ?? []) } }));
  }

  /** Without a client: the list empties and the engine's readiness tells loading and error. */
  showOffline(offline: { loading: boolean; error: string | null }) {
    this.loadRun++;
    this.takeLoadedPapers();
    this.set({ reviews: [], papersByReview: {}, ...offline });
  }

  async load(): Promise<void> {
    const client = this.deps.client();
    if (!client) return;
    const run = ++this.loadRun;
    this.takeLoadedPapers();
    this.set({ loading: true, error: null });
    let records: ReviewRecord[];
    try {
      records = (await client.reviews.list()) as ReviewRecord[];
    } catch (error) {
      if (run === this.loadRun) this.set({ reviews: [], papersByReview: {}, loading: false, error: errorText(error) });
      return;
    }
    if (run !== this.loadRun) return;
    const defaultStatus = this.deps.defaultStatus();
    const reviews = (Array.isArray(records) ? records : []).map((r) => mapReview(r, defaultStatus));
    this.set({ reviews, papersByReview: Object.fromEntries(reviews.map((r) => [r.id, []])), loading: false });
    await Promise.all(
      reviews.map((review) =>
        this.limit(async () => {
          if (run !== this.loadRun) return;
          const papers = await client.reviews.listPapers(review.id).catch((error: unknown) => {
            console.error(`reviews: could not read the papers of review ${review.id}`, error);
            return [];
          });
          if (run === this.loadRun) this.queueLoadedPapers(review.id, Array.isArray(papers) ? papers : []);
        }),
      ),
    );
    if (run === this.loadRun) this.applyLoadedPapers();
  }

  private replace(record: ReviewRecord) {
    const review = mapReview(record, this.deps.defaultStatus());
    this.set((s) => ({ reviews: s.reviews.map((r) => (r.id === review.id ? review : r)) }));
  }

  /** Optimistic: the list changes at once, the reply replaces the review, a failure is reported and reloads. */
  private async update(id: string, patch: Record<string, unknown>, local: (review: Review) => Review): Promise<void> {
    const client = this.deps.client();
    if (!client) return;
    this.set((s) => ({ reviews: s.reviews.map((r) => (r.id === id ? local(r) : r)) }));
    try {
      this.replace((await client.reviews.update(id, patch)) as ReviewRecord);
    } catch (error) {
      this.deps.onError(`Couldn't save the review — ${errorText(error)}`);
      void this.load();
      throw error;
    }
  }

  setStatus = (id: string, status: string) => this.update(id, { status }, (r) => ({ ...r, status })).catch(() => {});
  setDueDate = (id: string, date: string) => (date === '' ? Promise.resolve() : this.update(id, { due_date: date }, (r) => ({ ...r, dueDate: date })).catch(() => {}));
  clearDueDate = (id: string) =>
    this.update(id, { due_date: null }, ({ dueDate: _gone, ...r }) => r).catch(() => {});
  /** Resolves once that review's notes are stored (or their save failed and was reported). */
  setMemo = (id: string, text: string) => {
    this.notes.save(id, text);
    return this.notes.settled(id);
  };
  notesSettled = (id: string) => this.notes.settled(id);

  async create(entry: NewReviewEntry): Promise<Review | null> {
    const client = this.deps.client();
    const title = entry.title.trim();
    if (!client || title === '') return null;
    const venue = entry.venueName?.trim() ?? '';
    try {
      const record = (await client.reviews.create({
        title,
        venue_id: null,
        venue_name: venue === '' ? null : venue,
        status: this.deps.defaultStatus(),
        due_date: entry.dueDate ? entry.dueDate : null,
      })) as ReviewRecord;
      const review = mapReview(record, this.deps.defaultStatus());
      this.set((s) => ({ reviews: [review, ...s.reviews.filter((r) => r.id !== review.id)], papersByReview: { ...s.papersByReview, [review.id]: [] } }));
      if (entry.pdfPath) void this.attachPdf(review.id, entry.pdfPath, review.title);
      return review;
    } catch (error) {
      // The list itself is fine: the failure is the create's, said as such; the dialog stays open.
      console.error('reviews: create failed', error);
      this.deps.onError(`Couldn't create the review — ${errorText(error)}`);
      return null;
    }
  }

  private async reloadPapers(client: EngineClient, reviewId: string) {
    try {
      const papers = await client.reviews.listPapers(reviewId);
      this.setPapers(reviewId, Array.isArray(papers) ? papers : []);
    } catch (error) {
      // The list shown stays; the next load brings it back in step.
      console.error('reviews: could not reload the papers of a review', error);
    }
  }

  /**
   * The file is copied into the PDF store, becomes a paper of the review and is indexed. The
   * engine reads only files in the store, so the copy comes first, under the id the new paper
   * takes. A paper whose file could not be handed to indexing is detached again, so it never
   * sits in the list as "still being indexed"; a copy no paper kept is removed.
   */
  async attachPdf(reviewId: string, filePath: string, title?: string): Promise<boolean> {
    const client = this.deps.client();
    if (!client) return this.fail(NOT_CONNECTED);
    const library = this.deps.library();
    const storePdf = library?.storePdf;
    if (!storePdf) return this.fail(NO_PDF_STORE);
    const discard = (paperId: string) =>
      Promise.resolve(library.removePdfs?.(paperId)).catch((error: unknown) => console.error(`reviews: could not remove the unused stored copy ${paperId}`, error));
    this.set({ attachingReviewId: reviewId, attachError: null });
    const newId = this.deps.newPaperId();
    let copied = false;
    let paper: ReviewPaper | null = null;
    try {
      let stored = await storePdf(newId, filePath);
      copied = true;
      const reply = (await client.reviews.importPaper(reviewId, { file_path: stored.path, paper_id: newId, title: title || null })) as { paper: ReviewPaper };
      paper = reply.paper;
      const attached = paper;
      this.updatePapers(reviewId, (papers) => [attached, ...papers.filter((p) => p.paper_id !== attached.paper_id)]);
      if (paper.paper_id !== newId) {
        // Already in the library: the file is stored under that paper's id instead.
        copied = false;
        await discard(newId);
        stored = await storePdf(paper.paper_id, filePath);
      }
      const job = (await client.indexing.paper({ paper_id: paper.paper_id, file_path: stored.path })) as IndexJob;
      this.deps.trackIndex(job, { paperId: paper.paper_id, title: paper.title ?? title ?? '' });
      await this.reloadPapers(client, reviewId);
      return true;
    } catch (error) {
      this.set({ attachError: errorText(error) });
      if (paper) {
        await client.reviews.detachPaper(reviewId, paper.paper_id).catch((error: unknown) => console.error('reviews: could not detach a paper', error));
        await this.reloadPapers(client, reviewId);
      } else if (copied) {
        await discard(newId);
      }
      return false;
    } finally {
      this.set({ attachingReviewId: null });
    }
  }

  private fail(message: string): false {
    this.set({ attachError: message });
    return false;
  }

  async attachFromPicker(reviewId: string, title: string): Promise<boolean> {
    const pick = this.deps.library()?.pickPdfs;
    if (!pick) return this.fail(NO_PICKER);
    let paths: string[];
    try {
      paths = await pick();
    } catch (error) {
      return this.fail(errorText(error));
    }
    const first = Array.isArray(paths) ? paths[0] : undefined;
    return first ? this.attachPdf(reviewId, first, title) : false;
  }

  /** Opens the paper's stored PDF in the reader; a paper whose indexing failed is reported and detached. */
  async openPaper(reviewId: string, paper: ReviewPaper): Promise<boolean> {
    const client = this.deps.client();
    if (!client) return this.fail(NOT_CONNECTED);
    try {
      const reply = (await client.references.get(paper.paper_id)) as { paper?: ReviewPaper; files?: Array<{ path?: unknown }> };
      const path = reply.files?.[0]?.path;
      if (typeof path === 'string' && path !== '') {
        this.deps.openReader({ filePath: path, title: paper.title ?? '', paperId: paper.paper_id });
        return true;
      }
      if (reply.paper?.index_status === 'failed') {
        await client.reviews.detachPaper(reviewId, paper.paper_id).catch((error: unknown) => console.error('reviews: could not detach a paper', error));
        await this.reloadPapers(client, reviewId);
        return this.fail(INDEX_FAILED);
      }
      return this.fail(STILL_INDEXING);
    } catch (error) {
      return this.fail(errorText(error));
    }
  }
}
