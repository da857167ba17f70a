import { describe, expect, it } from 'vitest';
import { AnnotationStore, annotationsByDocumentPage, annotationsByPage, isPending, type AnnotationsClient, type UserAnnotation } from './annotationStore';
import { mergeClientRects, selectionRectsOnPage } from './selection';

const record = (id: string, page: number, note = ''): UserAnnotation => ({
  annotation_id: id,
  paper_id: 'p1',
  page_no: page,
  rects: [{ l: 10, t: 10, r: 50, b: 20, coord_origin: 'TOPLEFT' }],
  quoted_text: `text ${id}`,
  note_text: note,
  color: '#FDE047',
});

/** An engine stand-in whose replies the test releases one by one. */
function engine(initial: UserAnnotation[] = []) {
  const sent: { op: string; args: unknown[] }[] = [];
  const waiting: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const call = (op: string, ...args: unknown[]) => {
    sent.push({ op, args });
    return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  };
  const client: AnnotationsClient = {
    forPaper: (id) => call('forPaper', id),
    create: (id, body) => call('create', id, body),
    update: (id, patch) => call('update', id, patch),
    delete: (id) => call('delete', id) as Promise<void>,
  };
  const settle = async (ok: boolean, value?: unknown) => {
    const next = waiting.shift()!;
    if (ok) next.resolve(value);
    else next.reject(new Error(String(value)));
    await new Promise((r) => setTimeout(r, 0));
  };
  return { client, sent, initial, answer: (v?: unknown) => settle(true, v), fail: (msg: string) => settle(false, msg) };
}

const ids = (s: AnnotationStore) => s.getState().annotations.map((a) => a.annotation_id);

describe('annotation store', () => {
  it('loads once a client is there, only once, and drops an answer that arrives after the paper changed', async () => {
    const e = engine();
    let client: AnnotationsClient | null = null;
    const store = new AnnotationStore(() => client, 'p1');
    await store.load();
    expect(e.sent).toEqual([]);
    client = e.client;
    void store.load();
    void store.load();
    expect(store.getState().loading).toBe(true);
    await e.answer([record('a1', 2)]);
    expect(ids(store)).toEqual(['a1']);
    await store.load();
    expect(e.sent.map((s) => s.op)).toEqual(['forPaper']);

    const old = new AnnotationStore(() => e.client, 'p0');
    void old.load();
    old.dispose();
    await e.answer([record('x', 1)]);
    expect(ids(old)).toEqual([]);
  });

  it('shows a placeholder at once and replaces it with the stored record', async () => {
    const e = engine();
    const store = new AnnotationStore(() => e.client, 'p1');
    const created = store.create({ page_no: 3, rects: [{ l: 1, t: 2, r: 3, b: 4 }], quoted_text: 'quoted' });
    const [placeholder] = store.getState().annotations;
    expect(isPending(placeholder.annotation_id)).toBe(true);
    expect(placeholder).toMatchObject({ page_no: 3, note_text: '', color: '#FDE047', paper_id: 'p1' });
    expect(e.sent[0].args[1]).toEqual({ page_no: 3, rects: [{ l: 1, t: 2, r: 3, b: 4, coord_origin: 'TOPLEFT' }], quoted_text: 'quoted', note_text: '', color: '#FDE047' });
    await e.answer(record('a9', 3));
    expect(await created).toMatchObject({ annotation_id: 'a9' });
    expect(ids(store)).toEqual(['a9']);
  });

  it('removes the placeholder and keeps the error when the engine goes down, and when it is gone', async () => {
    const e = engine();
    let client: AnnotationsClient | null = e.client;
    const store = new AnnotationStore(() => client, 'p1');
    const created = store.create({ page_no: 1, rects: [], quoted_text: 'q' });
    expect(store.getState().annotations).toHaveLength(1);
    client = null; // the engine restarts; its failure still reaches this reader
    await e.fail('Failed to fetch');
    expect(await created).toBeNull();
    expect(store.getState()).toMatchObject({ annotations: [], error: 'Failed to fetch' });

    const seen: number[] = [];
    store.subscribe(() => seen.push(store.getState().annotations.length));
    expect(await store.create({ page_no: 1, rects: [], quoted_text: 'q' })).toBeNull();
    expect(seen).toEqual([1, 0]);
    expect(store.getState().error).toBe('engine unreachable');
  });

  it('placeholders ids never repeat across readers', () => {
    const a = new AnnotationStore(() => engine().client, 'p1');
    const b = new AnnotationStore(() => engine().client, 'p2');
    void a.create({ page_no: 1, rects: [], quoted_text: 'q' });
    void b.create({ page_no: 1, rects: [], quoted_text: 'q' });
    expect(ids(a)[0]).not.toBe(ids(b)[0]);
  });

  it('deletes at once and restores the annotation when the engine refuses', async () => {
    const e = engine();
    const store = new AnnotationStore(() => e.client, 'p1');
    void store.load();
    await e.answer([record('a1', 1), record('a2', 2)]);
    const removing = store.remove('a1');
    expect(ids(store)).toEqual(['a2']);
    await e.fail('annotation not found: a1');
    await removing;
    expect(ids(store)).toEqual(['a2', 'a1']);
    expect(store.getState().error).toBe('annotation not found: a1');
  });

  it('sends nothing to edit or delete a placeholder', async () => {
    const e = engine();
    const store = new AnnotationStore(() => e.client, 'p1');
    void store.create({ page_no: 1, rects: [], quoted_text: 'q' });
    const [placeholder] = ids(store);
    await store.remove(placeholder);
    await store.update(placeholder, { note_text: 'n' });
    expect(e.sent.map((s) => s.op)).toEqual(['create']);
    expect(ids(store)).toEqual([placeholder]);
  });

  it('replaces an updated record, and keeps the list when the update fails', async () => {
    const e = engine();
    const store = new AnnotationStore(() => e.client, 'p1');
    void store.load();
    await e.answer([record('a1', 1)]);
    const ok = store.update('a1', { note_text: 'first' });
    await e.answer(record('a1', 1, 'first'));
    await ok;
    expect(store.getState().annotations[0].note_text).toBe('first');
    const bad = store.update('a1', { note_text: 'second' });
    await e.fail('field rejected');
    await bad;
    expect(store.getState()).toMatchObject({ error: 'field rejected' });
    expect(store.getState().annotations[0].note_text).toBe('first');
  });
});

describe('annotations by page', () => {
  const list = [record('a', 3), record('b', 1), record('c', 3)];
  it('groups by page in list order', () => {
    expect([...annotationsByPage(list)].map(([p, l]) => [p, l.map((a) => a.annotation_id)])).toEqual([
      [3, ['a', 'c']],
      [1, ['b']],
    ]);
  });
  it('follows a translated document whose pages are the completed original pages', () => {
    const byDoc = annotationsByDocumentPage(annotationsByPage(list), [1, 3, 4]);
    expect(byDoc.get(1)?.map((a) => a.annotation_id)).toEqual(['b']);
    expect(byDoc.get(2)?.map((a) => a.annotation_id)).toEqual(['a', 'c']);
    expect(byDoc.has(3)).toBe(false);
  });
});

describe('selection rectangles', () => {
  const box = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height });
  const page = box(100, 100, 600, 800);

  it('keeps the start page part of a selection running onto the next page', () => {
    const rects = [box(150, 850, 200, 12), box(150, 880, 300, 12), box(150, 910, 100, 12), box(150, 1020, 200, 12)];
    expect(selectionRectsOnPage(rects, page)).toEqual(rects.slice(0, 2));
  });

  it('drops slivers and blocks taller than half the page', () => {
    expect(selectionRectsOnPage([box(150, 200, 1, 12), box(150, 200, 40, 0.5), box(100, 100, 600, 500), box(150, 300, 20, 12)], page)).toEqual([box(150, 300, 20, 12)]);
  });

  it('merges rectangles by vertical centre into lines, top first', () => {
    const lines = mergeClientRects([box(300, 220, 50, 12), box(150, 200, 100, 12), box(260, 202, 30, 10), box(150, 218, 40, 14)]);
    expect(lines).toEqual([box(150, 200, 140, 12), box(150, 218, 200, 14)]);
  });
});
