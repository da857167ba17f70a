import { describe, expect, it } from 'vitest';
import type { TranslatedPdf } from '../../bridge';
import { PdfTranslation, TRANSLATE_UNAVAILABLE, translationStatus, type TranslationDeps } from './pdfTranslation';

/**
 * A translation service over a document of `total` pages that remembers translated pages per
 * file, answers one request at a time and fails the pages in `failing`.
 */
function service(total: number, { failing = [] as number[], before = [] as number[] } = {}) {
  const done = new Set(before);
  const calls: { pages: number[]; lang: string; path: string }[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const gates: (() => void)[] = [];
  let held = false;
  const translatePdf = async (path: string, lang: string, pages: number[]): Promise<TranslatedPdf> => {
    calls.push({ path, lang, pages });
    inFlight++;
    maxInFlight = Math.max(maxInFlight, inFlight);
    if (held) await new Promise<void>((r) => gates.push(r));
    await Promise.resolve();
    inFlight--;
    if (pages.some((p) => failing.includes(p))) throw new Error(`provider failed on page ${pages[0]}`);
    for (const p of pages) done.add(p);
    const numbers = [...done].sort((a, b) => a - b);
    return { totalPages: total, completedPages: numbers.length, completedPageNumbers: numbers, targetLang: lang, pdf: new Uint8Array(numbers).buffer };
  };
  return {
    translatePdf,
    calls,
    maxInFlight: () => maxInFlight,
    hold: () => (held = true),
    release: () => {
      held = false;
      gates.splice(0).forEach((g) => g());
    },
  };
}

const deps = (s: { translatePdf: TranslationDeps['translatePdf'] extends () => infer T ? T : never }, count: number | null = null): TranslationDeps => ({
  translatePdf: () => s.translatePdf,
  countPages: async () => count,
});

/** Resolves once a started run has ended. */
const finished = (t: PdfTranslation) =>
  new Promise<void>((resolve) => {
    const stop = t.subscribe(() => {
      if (!t.getState().loading) {
        stop();
        resolve();
      }
    });
  });

describe('page-by-page translation', () => {
  it('asks for one page at a time, from the start page on, then the pages before it', async () => {
    const s = service(5);
    const t = new PdfTranslation('/store/p/a.pdf', deps(s, 5));
    t.enable(3);
    await finished(t);
    expect(s.maxInFlight()).toBe(1);
    expect(s.calls.map((c) => c.pages)).toEqual([[3], [4], [5], [1], [2]]);
    expect(t.getState()).toMatchObject({ loading: false, error: null, done: 5, total: 5, pdfPages: [1, 2, 3, 4, 5] });
  });

  it('skips pages an answer already lists as translated', async () => {
    const s = service(5, { before: [3] });
    const t = new PdfTranslation('/a.pdf', deps(s));
    await t.translate();
    expect(s.calls.map((c) => c.pages)).toEqual([[1], [2], [4], [5]]);
  });

  it('goes on after a failed page and ends failed', async () => {
    const s = service(5, { failing: [2] });
    const t = new PdfTranslation('/a.pdf', deps(s));
    await t.translate();
    expect(s.calls.map((c) => c.pages)).toEqual([[1], [2], [3], [4], [5]]);
    const state = t.getState();
    expect(state).toMatchObject({ loading: false, error: 'provider failed on page 2', done: 4, pdfPages: [1, 3, 4, 5] });
    expect(translationStatus(state)).toEqual({ kind: 'failed', error: 'provider failed on page 2' });
  });

  it('stops when the very first page fails', async () => {
    const s = service(5, { failing: [1] });
    const t = new PdfTranslation('/a.pdf', deps(s));
    await t.translate();
    expect(s.calls).toHaveLength(1);
    expect(t.getState()).toMatchObject({ loading: false, pdf: null, error: 'provider failed on page 1' });
  });

  it('reports a build without translation', async () => {
    const t = new PdfTranslation('/a.pdf', { translatePdf: () => undefined, countPages: async () => null });
    await t.translate();
    expect(translationStatus(t.getState())).toEqual({ kind: 'failed', error: TRANSLATE_UNAVAILABLE });
  });

  it('ignores answers of a run abandoned by a new file or language', async () => {
    const s = service(3);
    const t = new PdfTranslation('/a.pdf', deps(s));
    s.hold();
    const first = t.translate();
    t.setFile('/b.pdf');
    s.release();
    await first;
    expect(s.calls).toHaveLength(1);
    expect(t.getState()).toMatchObject({ pdf: null, done: 0, loading: false });

    s.hold();
    t.enable(1);
    t.setTargetLang('ja');
    s.release();
    await t.translate();
    expect(s.calls.filter((c) => c.lang === 'ja').length).toBeGreaterThan(0);
    expect(t.getState().targetLang).toBe('ja');
  });

  it('takes the page count early but lets the answers have the last word', async () => {
    const s = service(4);
    const t = new PdfTranslation('/a.pdf', deps(s, 9));
    s.hold();
    const run = t.translate();
    await new Promise((r) => setTimeout(r, 0));
    expect(translationStatus(t.getState())).toEqual({ kind: 'loading', text: 'Translating… 1/9' });
    s.release();
    await run;
    expect(translationStatus(t.getState())).toEqual({ kind: 'done', text: 'Done · 4p' });
  });
});

describe('translation status', () => {
  it.each([
    [{ loading: true, done: 0, total: 0, error: null }, { kind: 'loading', text: 'Translating… 1/…' }],
    [{ loading: true, done: 2, total: 5, error: 'x' }, { kind: 'loading', text: 'Translating… 3/5' }],
    [{ loading: true, done: 5, total: 5, error: null }, { kind: 'loading', text: 'Translating… 5/5' }],
    [{ loading: false, done: 3, total: 5, error: 'engine request timed out' }, { kind: 'failed', error: 'engine request timed out' }],
    [{ loading: false, done: 5, total: 5, error: null }, { kind: 'done', text: 'Done · 5p' }],
    [{ loading: false, done: 0, total: 0, error: null }, null],
  ])('%j shows %j', (state, status) => expect(translationStatus(state)).toEqual(status));
});
