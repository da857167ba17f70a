import { describe, expect, it, vi } from 'vitest';
import type { EngineClient } from '../../bridge';
import { createNotesSaver } from './notesSaver';
import { mapReview, paperName } from './reviewModel';
import { INDEX_FAILED, NO_PDF_STORE, NO_PICKER, NOT_CONNECTED, PAPERS_CONCURRENCY, ReviewsModel, STILL_INDEXING, type ReviewsDeps } from './reviewsModel';

const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};
const tick = () => new Promise((r) => setTimeout(r, 0));

function fakeEngine(reviews: Array<Record<string, unknown>> = []) {
  const papers = new Map<string, Array<{ paper_id: string; title: string }>>();
  let running = 0;
  let peak = 0;
  const client = {
    reviews: {
      list: vi.fn(async () => reviews),
      listPapers: vi.fn(async (id: string) => {
        running++;
        peak = Math.max(peak, running);
        await tick();
        running--;
        return papers.get(id) ?? [];
      }),
      create: vi.fn(async (body: Record<string, unknown>) => ({ review_id: 'new', ...body })),
      update: vi.fn(async (id: string, patch: Record<string, unknown>) => ({ review_id: id, title: 'T', ...patch })),
      // As the engine: only a file in the PDF store is read, and the paper takes the id asked for.
      importPaper: vi.fn(async (id: string, body: { file_path: string; paper_id?: string; title?: string | null }) => {
        if (!body.file_path.startsWith('/store/')) throw new Error(`file is outside the authorised folders: ${body.file_path}`);
        const paper = { paper_id: body.paper_id ?? 'unnamed', title: body.title ?? 'PDF' };
        papers.set(id, [paper, ...(papers.get(id) ?? [])]);
        return { paper, already_in_library: false };
      }),
      detachPaper: vi.fn(async (id: string, paperId: string) => void papers.set(id, (papers.get(id) ?? []).filter((p) => p.paper_id !== paperId))),
    },
    indexing: { paper: vi.fn(async () => ({ job_id: 'j1', id: 'j1', status: 'running' })) },
    references: { get: vi.fn(async (_id: string): Promise<unknown> => ({ paper: {}, files: [] })) },
  };
  return { client, papers, peak: () => peak };
}

function model(engine: ReturnType<typeof fakeEngine> | null, over: Partial<ReviewsDeps> = {}) {
  let ids = 0;
  const deps: ReviewsDeps = {
    client: () => (engine ? (engine.client as unknown as EngineClient) : null),
    library: () => ({ pickPdfs: async () => ['/home/u/sub.pdf'], storePdf: async (id: string) => ({ path: `/store/${id}.pdf` }) }),
    defaultStatus: () => 'todo',
    trackIndex: vi.fn(),
    newPaperId: () => `paper_${++ids}`,
    openReader: vi.fn(),
    onError: vi.fn(),
    ...over,
  };
  return { m: new ReviewsModel(deps), deps };
}

describe('review records', () => {
  it('maps engine records', () => {
    expect(mapReview({ review_id: 'r', title: 'T', status: ' ', venue_id: null, venue_name: 'ICML', due_date: null, notes: null }, 'todo')).toEqual({ id: 'r', title: 'T', status: 'todo', venue: { name: 'ICML' } });
    expect(mapReview({ review_id: 'r', title: 'T', status: 'x', venue_id: 'v', venue_name: '', due_date: '2025-01-01', notes: 'n' }, 'todo')).toEqual({ id: 'r', title: 'T', status: 'x', dueDate: '2025-01-01', memo: 'n' });
    expect(paperName({ paper_id: 'a/b/c.pdf', title: ' ' })).toBe('c.pdf');
  });
});

describe('loading', () => {
  it('lists reviews, then each one’s papers a few at a time', async () => {
    const engine = fakeEngine(Array.from({ length: 20 }, (_, i) => ({ review_id: `r${i}`, title: `R${i}` })));
    engine.papers.set('r3', [{ paper_id: 'p', title: 'P' }]);
    const { m } = model(engine);
    await m.load();
    expect(m.snapshot().reviews.length).toBe(20);
    expect(m.snapshot().papersByReview.r3).toEqual([{ paper_id: 'p', title: 'P' }]);
    expect(engine.client.reviews.listPapers).toHaveBeenCalledTimes(20);
    expect(engine.peak()).toBeLessThanOrEqual(PAPERS_CONCURRENCY);
  });

  it('papers read during a load arrive in a few changes and leave the list as it was', async () => {
    const engine = fakeEngine(Array.from({ length: 60 }, (_, i) => ({ review_id: `r${i}`, title: `R${i}` })));
    engine.papers.set('r59', [{ paper_id: 'p', title: 'P' }]);
    const { m } = model(engine);
    const lists: unknown[] = [];
    let paperChanges = 0;
    m.subscribe(() => lists.push(m.listSnapshot()));
    m.subscribePapers(() => paperChanges++);
    await m.load();
    expect(m.snapshot().papersByReview.r59).toEqual([{ paper_id: 'p', title: 'P' }]);
    expect(m.papersOf('r59')).toBe(m.snapshot().papersByReview.r59);
    // The list changes twice (loading on; the reviews), never for papers: the board is not redrawn
    // 500 times while they arrive. The papers come in batches, far fewer than one per review.
    expect(lists).toHaveLength(2);
    expect(lists[1]).toBe(m.listSnapshot());
    expect(lists[1]).not.toHaveProperty('papersByReview');
    expect(paperChanges).toBeGreaterThan(0);
    expect(paperChanges).toBeLessThan(10);
    // A review without papers reads as the same empty list each time, so nothing re-renders for it.
    expect(m.papersOf('r1')).toBe(m.papersOf('r1'));
    expect(m.papersOf('unknown')).toEqual([]);
  });

  it('a change to the list reaches list listeners; an attach reaches both, then the papers', async () => {
    const engine = fakeEngine([{ review_id: 'r', title: 'R' }]);
    const { m } = model(engine);
    await m.load();
    const seen: string[] = [];
    m.subscribe(() => seen.push('list'));
    m.subscribePapers(() => seen.push('papers'));
    await m.setStatus('r', 'done');
    expect(seen).toEqual(['list', 'list']);
    seen.length = 0;
    await m.attachPdf('r', '/home/u/sub.pdf', 'Sub');
    expect(seen.filter((s) => s === 'papers').length).toBeGreaterThanOrEqual(1);
    expect(m.papersOf('r').map((p) => p.paper_id)).toEqual(['paper_1']);
  });

  it('a paper attached while the load reads papers is not overwritten by the older list', async () => {
    const engine = fakeEngine([{ review_id: 'r1', title: 'R1' }, { review_id: 'r2', title: 'R2' }]);
    const held = deferred<Array<{ paper_id: string; title: string }>>();
    engine.client.reviews.listPapers.mockResolvedValueOnce([]).mockReturnValueOnce(held.promise as never);
    const { m } = model(engine);
    const loading = m.load();
    while (engine.client.reviews.listPapers.mock.calls.length < 2) await tick();
    // r1's empty list waits in the load's batch while r2 is still being read; then r1 gets a PDF.
    await m.attachPdf('r1', '/home/u/sub.pdf');
    held.resolve([]);
    await loading;
    expect(m.snapshot().papersByReview.r1?.map((p) => p.paper_id)).toEqual(['paper_1']);
  });

  it('a failed load keeps its message, and a superseded load is dropped', async () => {
    const engine = fakeEngine();
    const first = deferred<unknown[]>();
    engine.client.reviews.list.mockReturnValueOnce(first.promise as never).mockRejectedValueOnce(new Error('engine said no'));
    const { m } = model(engine);
    const stale = m.load();
    await m.load();
    first.resolve([{ review_id: 'old', title: 'Old' }]);
    await stale;
    expect(m.snapshot()).toMatchObject({ reviews: [], error: 'engine said no', loading: false });
  });
});

describe('edits', () => {
  it('status changes are optimistic; a failure is reported and reloads the list', async () => {
    const engine = fakeEngine([{ review_id: 'r', title: 'T', status: 'todo' }]);
    const { m, deps } = model(engine);
    await m.load();
    engine.client.reviews.update.mockRejectedValueOnce(new Error('422 bad status'));
    const pending = m.setStatus('r', 'doing');
    expect(m.snapshot().reviews[0]!.status).toBe('doing');
    await pending;
    await tick();
    expect(deps.onError).toHaveBeenCalledWith("Couldn't save the review — 422 bad status");
    expect(engine.client.reviews.list).toHaveBeenCalledTimes(2);
    expect(m.snapshot().reviews[0]!.status).toBe('todo');
  });

  it('notes saves never overtake each other: one in flight, then only the latest text', async () => {
    const sent: string[] = [];
    const gates: Array<ReturnType<typeof deferred<void>>> = [];
    const saver = createNotesSaver((_id, text) => {
      sent.push(text);
      const gate = deferred<void>();
      gates.push(gate);
      return gate.promise;
    });
    saver.save('r', 'a');
    saver.save('r', 'ab');
    saver.save('r', 'abc');
    saver.save('other', 'x');
    expect(sent).toEqual(['a', 'x']);
    gates[0]!.reject(new Error('offline'));
    await tick();
    expect(sent).toEqual(['a', 'x', 'abc']);
    const settled = saver.settled('r');
    gates[2]!.resolve();
    await settled;
    expect(sent).toEqual(['a', 'x', 'abc']);
  });

  it('creates a review in front and attaches its PDF', async () => {
    const engine = fakeEngine([{ review_id: 'r', title: 'T' }]);
    const { m, deps } = model(engine);
    await m.load();
    expect(await m.create({ title: '  ', pdfPath: '/x.pdf' })).toBeNull();
    const review = await m.create({ title: ' Sub 12 ', venueName: '  ', dueDate: '2026-01-02', pdfPath: '/home/u/sub.pdf' });
    expect(engine.client.reviews.create).toHaveBeenCalledWith({ title: 'Sub 12', venue_id: null, venue_name: null, status: 'todo', due_date: '2026-01-02' });
    expect(m.snapshot().reviews.map((r) => r.id)).toEqual(['new', 'r']);
    await vi.waitFor(() => expect(deps.trackIndex).toHaveBeenCalled());
    expect(review?.id).toBe('new');
    // The engine is handed the stored copy, never the user's file.
    expect(engine.client.reviews.importPaper).toHaveBeenCalledWith('new', { file_path: '/store/paper_1.pdf', paper_id: 'paper_1', title: 'Sub 12' });
    expect(engine.client.indexing.paper).toHaveBeenCalledWith({ paper_id: 'paper_1', file_path: '/store/paper_1.pdf' });
    expect(m.snapshot().papersByReview.new?.map((p) => p.paper_id)).toEqual(['paper_1']);
  });

  it('a refused create is reported as the create failing, and the list keeps no load error', async () => {
    const engine = fakeEngine([]);
    engine.client.reviews.create.mockRejectedValueOnce(new Error('disk full'));
    const { m, deps } = model(engine);
    await m.load();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await m.create({ title: 'Sub 1' })).toBeNull();
    logged.mockRestore();
    expect(deps.onError).toHaveBeenCalledWith("Couldn't create the review — disk full");
    expect(m.snapshot()).toMatchObject({ reviews: [], error: null });
  });
});

describe('attaching and opening PDFs', () => {
  it.each([
    ['no engine', null, {}, NOT_CONNECTED],
    ['no PDF store', 'engine', { library: () => ({}) }, NO_PDF_STORE],
  ])('%s fails at once', async (_name, engine, over, message) => {
    const { m } = model(engine ? fakeEngine() : null, over);
    expect(await m.attachPdf('r', '/a.pdf')).toBe(false);
    expect(m.snapshot().attachError).toBe(message);
  });

  it('a PDF the store refuses is reported and never reaches the engine', async () => {
    const engine = fakeEngine([{ review_id: 'r', title: 'T' }]);
    const { m, deps } = model(engine, { library: () => ({ storePdf: () => Promise.reject(new Error('disk full')) }) });
    await m.load();
    expect(await m.attachPdf('r', '/a.pdf', 'T')).toBe(false);
    expect(m.snapshot()).toMatchObject({ attachError: 'disk full', attachingReviewId: null });
    expect(engine.client.reviews.importPaper).not.toHaveBeenCalled();
    expect(m.snapshot().papersByReview.r).toEqual([]);
    expect(deps.trackIndex).not.toHaveBeenCalled();
  });

  it.each([
    ['the engine refuses the copy', (e: ReturnType<typeof fakeEngine>) => e.client.reviews.importPaper.mockRejectedValueOnce(new Error('cannot read PDF: truncated')), 'cannot read PDF: truncated', false],
    ['indexing cannot start', (e: ReturnType<typeof fakeEngine>) => e.client.indexing.paper.mockRejectedValueOnce(new Error('indexing refused')), 'indexing refused', true],
  ])('when %s, the error shows, the paper is detached and a copy no paper kept is removed', async (_name, breakIt, message, hadPaper) => {
    const engine = fakeEngine([{ review_id: 'r', title: 'T' }]);
    breakIt(engine);
    const removePdfs = vi.fn(async () => null);
    const { m, deps } = model(engine, { library: () => ({ storePdf: async (id: string) => ({ path: `/store/${id}.pdf` }), removePdfs }) });
    await m.load();
    expect(await m.attachPdf('r', '/a.pdf', 'T')).toBe(false);
    expect(m.snapshot()).toMatchObject({ attachError: message, attachingReviewId: null });
    expect(m.snapshot().papersByReview.r).toEqual([]);
    expect(deps.trackIndex).not.toHaveBeenCalled();
    if (hadPaper) {
      expect(engine.client.reviews.detachPaper).toHaveBeenCalledWith('r', 'paper_1');
      expect(removePdfs).not.toHaveBeenCalled();
    } else {
      expect(engine.client.reviews.detachPaper).not.toHaveBeenCalled();
      expect(removePdfs).toHaveBeenCalledWith('paper_1');
    }
  });

  it('a PDF already in the library attaches that paper, stored under its id', async () => {
    const engine = fakeEngine([{ review_id: 'r', title: 'T' }]);
    engine.client.reviews.importPaper.mockResolvedValueOnce({ paper: { paper_id: 'known', title: 'Known' }, already_in_library: true } as never);
    const storePdf = vi.fn(async (id: string) => ({ path: `/store/${id}.pdf` }));
    const removePdfs = vi.fn(async () => null);
    const { m, deps } = model(engine, { library: () => ({ storePdf, removePdfs }) });
    await m.load();
    engine.papers.set('r', [{ paper_id: 'known', title: 'Known' }]);
    expect(await m.attachPdf('r', '/a.pdf', 'T')).toBe(true);
    expect(storePdf.mock.calls).toEqual([['paper_1', '/a.pdf'], ['known', '/a.pdf']]);
    expect(removePdfs).toHaveBeenCalledWith('paper_1');
    expect(engine.client.indexing.paper).toHaveBeenCalledWith({ paper_id: 'known', file_path: '/store/known.pdf' });
    expect(deps.trackIndex).toHaveBeenCalledWith(expect.anything(), { paperId: 'known', title: 'Known' });
    expect(m.snapshot().papersByReview.r?.map((p) => p.paper_id)).toEqual(['known']);
  });

  it('marks only the review being attached', async () => {
    const engine = fakeEngine();
    const gate = deferred<{ path: string }>();
    const { m } = model(engine, { library: () => ({ storePdf: () => gate.promise }) });
    const attaching = m.attachPdf('r1', '/a.pdf');
    await tick();
    expect(m.snapshot().attachingReviewId).toBe('r1');
    gate.resolve({ path: '/store/a.pdf' });
    expect(await attaching).toBe(true);
    expect(m.snapshot().attachingReviewId).toBeNull();
  });

  it('picks with the library picker', async () => {
    const none = model(fakeEngine(), { library: () => ({}) }).m;
    await none.attachFromPicker('r', 'T');
    expect(none.snapshot().attachError).toBe(NO_PICKER);
    const empty = model(fakeEngine(), { library: () => ({ pickPdfs: async () => [], storePdf: async () => ({ path: '' }) }) }).m;
    expect(await empty.attachFromPicker('r', 'T')).toBe(false);
  });

  it('opens a stored PDF, says when it is still being indexed, and detaches one whose indexing failed', async () => {
    const engine = fakeEngine();
    engine.papers.set('r', [{ paper_id: 'p', title: 'P' }]);
    const { m, deps } = model(engine);
    engine.client.references.get.mockResolvedValueOnce({ paper: {}, files: [{ path: '/store/p.pdf' }] });
    expect(await m.openPaper('r', { paper_id: 'p', title: 'P' })).toBe(true);
    expect(deps.openReader).toHaveBeenCalledWith({ filePath: '/store/p.pdf', title: 'P', paperId: 'p' });
    expect(await m.openPaper('r', { paper_id: 'p', title: 'P' })).toBe(false);
    expect(m.snapshot().attachError).toBe(STILL_INDEXING);
    engine.client.references.get.mockResolvedValueOnce({ paper: { index_status: 'failed' }, files: [] });
    expect(await m.openPaper('r', { paper_id: 'p', title: 'P' })).toBe(false);
    expect(m.snapshot().attachError).toBe(INDEX_FAILED);
    expect(m.snapshot().papersByReview.r).toEqual([]);
  });
});
