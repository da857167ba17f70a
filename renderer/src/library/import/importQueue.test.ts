import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTO_DISMISS_MS, countTasks, IMPORT_CONCURRENCY, ImportQueue, POLL_MS, POLL_SOON_MS, PUBLISH_MS, TEXTS, type IndexJob, type QueueBridge, type QueueClient } from './importQueue';

/** A promise the test settles by hand, to stop the queue at a chosen point. */
function gate<T>() {
  let open!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const file = (name: string, text = '') => new File([text], name);
const notFound = Object.assign(new Error('job not found: j1'), { status: 404 });

function setup(over: { client?: Partial<Record<string, unknown>>; bridge?: QueueBridge | undefined; noClient?: boolean } = {}) {
  const log: string[] = [];
  let paperN = 0;
  const jobs = new Map<string, IndexJob>();
  const client = {
    references: {
      import: vi.fn(async ({ content }: { content: string }) => {
        log.push(`import ${content}`);
        const n = content === 'known' || content === 'nothing' ? 0 : 1;
        return { added: n, duplicates: content === 'known' ? 1 : 0, skipped: 0, parsed: content === 'nothing' ? 0 : 1, imported: n ? [{ paper: { paper_id: `bib${++paperN}` } }] : [] };
      }),
      importPdf: vi.fn(async ({ file_path, paper_id }: { file_path: string; paper_id: string }) => {
        log.push(`importPdf ${file_path}`);
        if (file_path.includes('dup')) return { paper: { paper_id: 'old' }, already_in_library: true, reason: 'same file as “Old”' };
        if (file_path.includes('blank')) return { paper: null };
        return { paper: { paper_id, doi: file_path.includes('doi') ? '10.1/x' : null }, already_in_library: false };
      }),
      remove: vi.fn(async (id: string) => void log.push(`remove ${id}`)),
      citations: vi.fn(async (id: string) => (log.push(`citations ${id}`), [])),
      fetchCitations: vi.fn(async (id: string) => (log.push(`fetch ${id}`), [])),
    },
    indexing: {
      paper: vi.fn(async ({ paper_id }: { paper_id: string; file_path: string }) => {
        log.push(`index ${paper_id}`);
        const job = { id: `job-${paper_id}`, status: 'running' };
        jobs.set(job.id, job);
        return job;
      }),
    },
    jobs: { get: vi.fn(async (id: string) => jobs.get(id) ?? Promise.reject(notFound)) },
    ...over.client,
  } as unknown as QueueClient;
  const bridge: QueueBridge | undefined =
    'bridge' in over
      ? over.bridge
      : {
          storePdf: vi.fn(async (paperId: string, source: string) => (log.push(`store ${paperId}`), { path: `/store/${paperId}/${source.split('/').pop()}` })),
          removePdfs: vi.fn(async (id: string) => void log.push(`removePdfs ${id}`)),
          pathForFile: (f: File) => (f.name.startsWith('dropped') ? `/drop/${f.name}` : ''),
          dropReadError: (f: File) => (f.name.startsWith('huge') ? 'too large' : ''),
        };
  const remembered: [string, string][] = [];
  const invalidated: string[] = [];
  const queue = new ImportQueue({
    client: () => (over.noClient ? null : client),
    bridge: () => bridge,
    readText: (f) => f.text(),
    rememberPdfPath: (id, path) => remembered.push([id, path]),
    invalidatePaperDetail: (id) => invalidated.push(id),
    newPaperId: () => `pdf${++paperN}`,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log: () => {},
  });
  const view = () => queue.snapshot().tasks.map((t) => [t.name, t.status, t.detail]);
  const settle = () => vi.advanceTimersByTimeAsync(0);
  return { queue, client, bridge, log, jobs, view, settle, remembered, invalidated };
}

describe('import queue', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('imports a .bib alone before the PDFs dropped after it; each PDF is stored, imported, then indexed', async () => {
    const q = setup();
    q.queue.start([file('refs.bib', '@article{a}'), file('dropped-one.pdf'), '/picked/two.pdf']);
    expect(q.view().map((t) => t[1])).toEqual(['importing', 'queued', 'queued']);
    await q.settle();
    const steps = q.log.filter((l) => !l.startsWith('citations') && !l.startsWith('fetch'));
    expect(steps[0]).toBe('import @article{a}');
    // Each PDF is copied into the store under its new paper's id before the engine reads the copy.
    for (const [id, name] of [['pdf2', 'dropped-one.pdf'], ['pdf3', 'two.pdf']]) {
      const at = (line: string) => steps.indexOf(line);
      expect(at(`store ${id}`)).toBeGreaterThan(0);
      expect(at(`importPdf /store/${id}/${name}`)).toBeGreaterThan(at(`store ${id}`));
      expect(at(`index ${id}`)).toBeGreaterThan(at(`importPdf /store/${id}/${name}`));
    }
    expect(steps).toHaveLength(7);
    expect(q.view()).toEqual([
      ['refs.bib', 'ready', 'Added 1'],
      ['dropped-one.pdf', 'indexing', TEXTS.noDoi],
      ['two.pdf', 'indexing', TEXTS.noDoi],
    ]);
    expect(q.remembered).toEqual([
      ['pdf2', '/store/pdf2/dropped-one.pdf'],
      ['pdf3', '/store/pdf3/two.pdf'],
    ]);
    // After the drain every new paper's cited works are looked for, fetched when none are stored.
    expect(q.log.filter((l) => l.startsWith('citations') || l.startsWith('fetch'))).toEqual(['citations bib1', 'fetch bib1', 'citations pdf2', 'fetch pdf2', 'citations pdf3', 'fetch pdf3']);
    expect(q.queue.snapshot().version).toBe(3);
  });

  it(`imports at most ${IMPORT_CONCURRENCY} PDFs at once; the engine reads them one at a time in drop order, a text file alone`, async () => {
    const q = setup();
    const copies: ReturnType<typeof gate<{ path: string }>>[] = [];
    const store = q.bridge!.storePdf as ReturnType<typeof vi.fn>;
    store.mockImplementation(async (paperId: string, source: string) => {
      const copy = gate<{ path: string }>();
      copies.push(copy);
      await copy.promise;
      return { path: `/store/${paperId}/${source.split('/').pop()}` };
    });
    let reading = 0;
    let mostReading = 0;
    const importPdf = q.client.references.importPdf as ReturnType<typeof vi.fn>;
    const inner = importPdf.getMockImplementation() as (body: unknown) => Promise<unknown>;
    importPdf.mockImplementation(async (body: unknown) => {
      mostReading = Math.max(mostReading, ++reading);
      await Promise.resolve();
      reading--;
      return inner(body);
    });
    const before = Array.from({ length: IMPORT_CONCURRENCY + 2 }, (_, i) => `/x/a${i}.pdf`);
    q.queue.start([...before, file('refs.bib', '@article{b}'), '/x/after.pdf']);
    await q.settle();
    const statuses = () => q.view().map((t) => t[1]);
    expect(statuses()).toEqual([...before.map((_, i) => (i < IMPORT_CONCURRENCY ? 'importing' : 'queued')), 'queued', 'queued']);
    expect(copies).toHaveLength(IMPORT_CONCURRENCY);
    // The second copy is ready first, yet the engine reads the first file first.
    copies[1]!.open({ path: '' });
    await q.settle();
    expect(importPdf).not.toHaveBeenCalled();
    copies[0]!.open({ path: '' });
    await q.settle();
    expect(statuses().slice(0, 3)).toEqual(['indexing', 'indexing', 'importing']);
    // Two finished files made room for the next two, in drop order.
    expect(copies).toHaveLength(IMPORT_CONCURRENCY + 2);
    for (let round = 0; round < 3; round++) {
      for (const copy of copies) copy.open({ path: '' });
      await q.settle();
    }
    const read = q.log.filter((l) => l.startsWith('import'));
    expect(read).toEqual([...before.map((p, i) => `importPdf /store/pdf${i + 1}/${p.split('/').pop()}`), 'import @article{b}', `importPdf /store/pdf${before.length + 2}/after.pdf`]);
    expect(mostReading).toBe(1);
    expect(statuses()).toEqual([...before.map(() => 'indexing'), 'ready', 'indexing']);
  });

  it.each([
    ['a text file given by path', ['/x/refs.bib'], TEXTS.unsupported],
    ['a PDF chosen in the page with no host path', [file('chosen.pdf')], TEXTS.noPath],
    ['a PDF the engine cannot identify', ['/x/blank.pdf'], TEXTS.unidentified],
    ['a text file with no references', [file('empty.txt', 'nothing')], TEXTS.noReferences],
    ['an empty text file', [file('blank.ris', '  \n')], TEXTS.noReferences],
    ['a dropped text file the host could not read', [file('huge.bib')], `${TEXTS.unreadable} (too large)`],
  ])('fails %s', async (_label, items, detail) => {
    const q = setup();
    q.queue.start(items);
    await q.settle();
    expect(q.view()).toEqual([[expect.any(String), 'failed', detail]]);
    expect(q.queue.snapshot().version).toBe(0);
  });

  it('fails every task without an engine, and names an engine error', async () => {
    const offline = setup({ noClient: true });
    offline.queue.start([file('a.bib', 'x')]);
    await offline.settle();
    expect(offline.view()).toEqual([['a.bib', 'failed', TEXTS.noEngine]]);

    const broken = setup({ client: { references: { import: vi.fn(async () => Promise.reject(new Error('request to /v1/references/import timed out'))) } } });
    broken.queue.start([file('b.ris', 'TY  - JOUR')]);
    await broken.settle();
    expect(broken.view()).toEqual([['b.ris', 'failed', 'request to /v1/references/import timed out']]);
  });

  it('reports known works as duplicates without growing the version', async () => {
    const q = setup();
    q.queue.start([file('known.bib', 'known'), '/x/dup.pdf']);
    await q.settle();
    expect(q.view()).toEqual([
      ['known.bib', 'duplicate', '1 already in library'],
      ['dup.pdf', 'duplicate', `${TEXTS.duplicate} — same file as “Old”`],
    ]);
    expect(q.queue.snapshot().tasks[1]!.paperId).toBe('old');
    expect(q.queue.snapshot().version).toBe(0);
    // The copy made for the engine to read is given back.
    expect(q.log.filter((l) => l.startsWith('store') || l.startsWith('removePdfs'))).toEqual(['store pdf1', 'removePdfs pdf1']);
  });

  it('says what a .bib import did with every entry, names those not added, and stays until dismissed', async () => {
    const q = setup({
      client: {
        references: {
          ...(setup().client.references as object),
          import: vi.fn(async () => ({
            added: 3987,
            duplicates: 1,
            repeats: 1,
            skipped: 1,
            parsed: 3990,
            imported: [{ paper: { paper_id: 'n1' } }],
            skipped_entries: [{ citekey: 'Anonymous:TB12-2-120', line: 26850, position: 1401, reason: 'no title or DOI' }],
            duplicate_entries: [{ citekey: 'baez/online', line: 12, position: 7, title: 'Higher-Dimensional Algebra V' }],
            repeat_entries: [{ citekey: 'knuth:ct:related', line: 40, position: 9, title: 'Computers & Typesetting' }],
          })),
        },
      },
    });
    q.queue.start([file('tugboat.bib', '@article{x}')]);
    await q.settle();
    // A repeat within the file is told apart from a paper the library already had.
    expect(q.view()).toEqual([['tugboat.bib', 'ready', 'Added 3,987 · 1 already in library · 1 repeated in the file · 1 skipped']]);
    expect(q.queue.snapshot().tasks[0]!.report).toEqual([
      'Skipped “Anonymous:TB12-2-120” (line 26850): no title or DOI',
      'Already in library: “baez/online” (line 12) Higher-Dimensional Algebra V',
      'Repeated in the file: “knuth:ct:related” (line 40) Computers & Typesetting',
    ]);
    await vi.advanceTimersByTimeAsync(AUTO_DISMISS_MS * 2);
    expect(q.view()).toHaveLength(1);
  });

  it('cancels a queued task at once and an importing PDF after the engine answered, undoing its paper', async () => {
    const q = setup();
    const pdfReply = gate<unknown>();
    (q.client.references.importPdf as ReturnType<typeof vi.fn>).mockImplementationOnce(async () => pdfReply.promise);
    const busy = Array.from({ length: IMPORT_CONCURRENCY - 1 }, (_, i) => `/x/busy${i}.pdf`);
    q.queue.start(['/x/first.pdf', ...busy, '/x/second.pdf']);
    const tasks = q.queue.snapshot().tasks;
    const [first, second] = [tasks[0]!, tasks.at(-1)!];
    expect(second.status).toBe('queued');
    q.queue.cancel(second.id);
    expect(q.view().at(-1)).toEqual(['second.pdf', 'cancelled', null]);
    q.queue.cancel(first.id);
    expect(q.view()[0]![1]).toBe('importing');
    pdfReply.open({ paper: { paper_id: 'made' }, already_in_library: false });
    await q.settle();
    expect([q.view()[0], q.view().at(-1)]).toEqual([
      ['first.pdf', 'cancelled', null],
      ['second.pdf', 'cancelled', null],
    ]);
    expect(q.log.filter((l) => l.includes('pdf1') || l.includes('made'))).toEqual(['store pdf1', 'remove made', 'removePdfs pdf1']);
    expect((q.client.references.importPdf as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0].file_path)).not.toContainEqual(expect.stringContaining('second'));
  });

  it('cancels a text file noticed after reading, and leaves a known PDF alone when cancelled', async () => {
    const q = setup();
    const read = gate<string>();
    const queue = new ImportQueue({ ...(q.queue as any).deps, readText: () => read.promise });
    queue.start([file('slow.bib')]);
    queue.cancel(queue.snapshot().tasks[0]!.id);
    read.open('@article{x}');
    await q.settle();
    expect(queue.snapshot().tasks.map((t) => t.status)).toEqual(['cancelled']);
    expect(q.client.references.import).not.toHaveBeenCalled();

    const dupReply = gate<unknown>();
    (q.client.references.importPdf as ReturnType<typeof vi.fn>).mockImplementationOnce(async () => dupReply.promise);
    q.queue.start(['/x/known.pdf']);
    q.queue.cancel(q.queue.snapshot().tasks[0]!.id);
    dupReply.open({ paper: { paper_id: 'old' }, already_in_library: true });
    await q.settle();
    expect(q.view()).toEqual([['known.pdf', 'cancelled', null]]);
    expect(q.client.references.remove).not.toHaveBeenCalled();
  });

  it('fails a PDF whose copy into the store failed, before the engine reads anything', async () => {
    const q = setup();
    (q.bridge!.storePdf as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('cannot copy PDF: No space left on device'));
    q.queue.start(['/x/paper-doi.pdf']);
    await q.settle();
    expect(q.view()).toEqual([['paper-doi.pdf', 'failed', 'cannot copy PDF: No space left on device']]);
    expect(q.client.references.importPdf).not.toHaveBeenCalled();
    expect(q.queue.snapshot().version).toBe(0);
  });

  it('tells its listeners of a burst of changes a few times, the last state always among them', async () => {
    const q = setup();
    const heard: string[][] = [];
    q.queue.subscribe(() => heard.push(q.queue.snapshot().tasks.map((t) => t.status)));
    const names = Array.from({ length: 30 }, (_, i) => `/x/p${i}.pdf`);
    q.queue.start(names);
    // The first change is heard at once; the snapshot itself is always current.
    expect(heard).toEqual([names.map(() => 'queued')]);
    expect(q.view().slice(0, IMPORT_CONCURRENCY + 1).map((t) => t[1])).toEqual([...names.slice(0, IMPORT_CONCURRENCY).map(() => 'importing'), 'queued']);
    await q.settle();
    expect(q.view().every((t) => t[1] === 'indexing')).toBe(true);
    await vi.advanceTimersByTimeAsync(PUBLISH_MS);
    // Some 120 changes of the tasks were heard as two.
    expect(heard).toHaveLength(2);
    expect(heard.at(-1)).toEqual(names.map(() => 'indexing'));
    q.queue.cancel('nothing');
    q.queue.dismiss();
    await vi.advanceTimersByTimeAsync(PUBLISH_MS);
    expect(heard).toHaveLength(3);
  });

  it('polls running jobs every second until they end, and stops polling', async () => {
    const q = setup();
    q.queue.start(['/x/a.pdf', '/x/b.pdf']);
    await q.settle();
    const get = q.client.jobs.get as ReturnType<typeof vi.fn>;
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(get.mock.calls.map((c) => c[0])).toEqual(['job-pdf1', 'job-pdf2']);
    q.jobs.set('job-pdf1', { id: 'job-pdf1', status: 'completed', detail: 'indexed 3 page(s)' });
    q.jobs.set('job-pdf2', { id: 'job-pdf2', status: 'cancelled', detail: '' });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(q.view()).toEqual([
      ['a.pdf', 'ready', TEXTS.noDoi],
      ['b.pdf', 'failed', TEXTS.indexFailed],
    ]);
    expect(q.invalidated).toEqual(['pdf1', 'pdf2']);
    expect(q.queue.snapshot().version).toBe(4);
    const after = get.mock.calls.length;
    await vi.advanceTimersByTimeAsync(POLL_MS * 5);
    expect(get.mock.calls.length).toBe(after);
  });

  it('asks for the last files\' jobs soon after the imports end, then every second again', async () => {
    const q = setup();
    q.queue.start(['/x/a.pdf']);
    await q.settle();
    q.jobs.set('job-pdf1', { id: 'job-pdf1', status: 'completed' });
    await vi.advanceTimersByTimeAsync(POLL_SOON_MS);
    expect(q.view()).toEqual([['a.pdf', 'ready', TEXTS.noDoi]]);

    q.queue.start(['/x/b.pdf']);
    await q.settle();
    await vi.advanceTimersByTimeAsync(POLL_SOON_MS);
    const get = q.client.jobs.get as ReturnType<typeof vi.fn>;
    const asked = get.mock.calls.length;
    await vi.advanceTimersByTimeAsync(POLL_MS - 1);
    expect(get.mock.calls.length).toBe(asked);
    await vi.advanceTimersByTimeAsync(1);
    expect(get.mock.calls.length).toBe(asked + 1);
  });

  it('ends polling of a job the engine no longer knows, and waits out errors and a missing client', async () => {
    let online = true;
    const q = setup();
    const queue = new ImportQueue({ ...(q.queue as any).deps, client: () => (online ? q.client : null) });
    queue.start(['/x/a.pdf']);
    await q.settle();
    const get = q.client.jobs.get as ReturnType<typeof vi.fn>;
    get.mockRejectedValueOnce(new Error('request to /v1/jobs/job-pdf1 timed out'));
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(queue.snapshot().tasks[0]!.status).toBe('indexing');
    online = false;
    const calls = get.mock.calls.length;
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(get.mock.calls.length).toBe(calls);
    online = true;
    q.jobs.delete('job-pdf1');
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(queue.snapshot().tasks.map((t) => [t.status, t.detail])).toEqual([['failed', TEXTS.interrupted]]);
  });

  it('tracks an attach job and dismisses by itself only when every task is ready', async () => {
    const q = setup();
    q.jobs.set('j9', { id: 'j9', status: 'running' });
    q.queue.trackIndex({ id: 'j9', status: 'running' }, { paperId: 'p9', title: '' });
    expect(q.view()).toEqual([['p9', 'indexing', null]]);
    q.jobs.set('j9', { id: 'j9', status: 'completed' });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(q.view()).toEqual([['p9', 'ready', null]]);
    await vi.advanceTimersByTimeAsync(AUTO_DISMISS_MS - POLL_MS - 1);
    expect(q.view()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(POLL_MS + 1);
    expect(q.view()).toEqual([]);

    q.queue.trackIndex({ id: 'j10', status: 'failed', detail: 'cannot read PDF' }, { paperId: 'p10', title: 'Ten' });
    q.queue.start([file('known.bib', 'known')]);
    await vi.advanceTimersByTimeAsync(AUTO_DISMISS_MS * 2);
    expect(q.view()).toEqual([
      ['Ten', 'failed', 'cannot read PDF'],
      ['known.bib', 'duplicate', '1 already in library'],
    ]);
    expect(countTasks(q.queue.snapshot().tasks)).toEqual({ importing: 0, indexing: 0, ready: 0, failed: 1, duplicate: 1 });
    q.queue.dismiss();
    expect(q.view()).toEqual([]);
  });

  it('ignores answers after it was disposed', async () => {
    const q = setup();
    const reply = gate<unknown>();
    (q.client.references.importPdf as ReturnType<typeof vi.fn>).mockImplementationOnce(async () => reply.promise);
    q.queue.start(['/x/a.pdf']);
    const seen = vi.fn();
    q.queue.subscribe(seen);
    q.queue.dispose();
    reply.open({ paper: { paper_id: 'late' }, already_in_library: false });
    await q.settle();
    expect(seen).not.toHaveBeenCalled();
    expect(q.view()).toEqual([['a.pdf', 'importing', null]]);
  });
});
