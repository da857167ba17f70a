import { describe, expect, it, vi } from 'vitest';
import { READ_AHEAD, searchPages } from './documentSearch';
import type { TextItem, TextPage } from './textLocation';

const item = (str: string, y = 700): TextItem => ({ str, transform: [10, 0, 0, 10, 0, y], width: 10 * str.length, height: 10 });

/**
 * Pages whose text arrives only when the test lets it (`answer`), counting what the search asks
 * of them: the calls in all and how many are waiting at once.
 */
function slowPages(texts: string[][], { rotated = [] as number[], failing = [] as number[] } = {}) {
  const waiting = new Map<number, { resolve: () => void; reject: (e: Error) => void }[]>();
  const stats = { calls: [] as number[], inFlight: 0, most: 0 };
  const pages: TextPage[] = texts.map((strs, i) => ({
    rotate: rotated.includes(i) ? 90 : 0,
    getViewport: () => ({ height: 800, transform: [1, 0, 0, -1, 0, 800] }),
    getTextContent: () => {
      stats.calls.push(i);
      stats.inFlight += 1;
      stats.most = Math.max(stats.most, stats.inFlight);
      return new Promise((resolve, reject) => {
        const list = waiting.get(i) ?? [];
        list.push({
          resolve: () => resolve({ items: strs.map((s, k) => item(s, 700 - 20 * k)) }),
          reject: (e) => reject(e),
        });
        waiting.set(i, list);
      }).finally(() => (stats.inFlight -= 1)) as Promise<{ items: readonly unknown[] }>;
    },
  }));
  /** Answers every waiting read of page `i` (failing it when asked to). */
  const answer = (i: number) => {
    for (const w of waiting.get(i) ?? []) (failing.includes(i) ? w.reject(new Error(`page ${i + 1} unreadable`)) : w.resolve());
    waiting.delete(i);
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  /** Answers pages as they are asked for, latest first, until the search ends. */
  const answerAll = async (search: Promise<unknown>) => {
    let done = false;
    // Only marks the end: the search's outcome, a failure included, reaches the caller below.
    search.then(
      () => (done = true),
      () => (done = true),
    );
    while (!done) {
      await settle();
      [...waiting.keys()].sort((a, b) => b - a).forEach(answer);
    }
    return search;
  };
  return { pages, stats, answer, answerAll, settle, waiting };
}

const always = () => true;

describe('searchPages', () => {
  it('asks for the next pages while one is read, keeping the matches in page order', async () => {
    const texts = Array.from({ length: 12 }, (_, i) => (i % 3 === 0 ? ['nothing here'] : [`zeppelin on page ${i + 1}`, 'and ZEPPELIN again']));
    const { pages, stats, answerAll } = slowPages(texts);
    const results = await answerAll(searchPages(pages, 'Zeppelin', always));
    expect(stats.most).toBe(READ_AHEAD + 1);
    expect(stats.calls).toEqual(texts.map((_, i) => i));
    const expected = texts.flatMap((_, i) => (i % 3 === 0 ? [] : [i + 1, i + 1]));
    expect((results as { page: number }[]).map((r) => r.page)).toEqual(expected);
  });

  it('reads each page once across runs: a second query reads nothing', async () => {
    const { pages, stats, answerAll } = slowPages([['alpha beta'], ['beta gamma'], ['gamma alpha']]);
    const first = await answerAll(searchPages(pages, 'alpha', always));
    expect(first).toHaveLength(2);
    const second = await searchPages(pages, 'gamma', always);
    expect(second?.map((r) => r.page)).toEqual([2, 3]);
    expect(stats.calls).toEqual([0, 1, 2]);
  });

  it('stops at its next page when a newer run starts: no further reads, no result', async () => {
    const { pages, stats, answer, settle } = slowPages(Array.from({ length: 20 }, () => ['word']));
    let latest = true;
    const search = searchPages(pages, 'word', () => latest);
    await settle();
    expect(stats.calls).toEqual([0, 1, 2, 3, 4]);
    answer(0);
    await settle();
    latest = false;
    answer(1);
    expect(await search).toBeNull();
    // Reads already asked for finish; none is started after the stop.
    [2, 3, 4, 5].forEach(answer);
    await settle();
    expect(stats.calls).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('skips rotated pages without reading their text', async () => {
    const { pages, stats, answerAll } = slowPages([['word'], ['word'], ['word'], ['word']], { rotated: [1, 2] });
    const results = await answerAll(searchPages(pages, 'word', always));
    expect((results as { page: number }[]).map((r) => r.page)).toEqual([1, 4]);
    expect(stats.calls).toEqual([0, 3]);
  });

  it('fails when a page cannot be read, even one read ahead', async () => {
    const { pages, answerAll } = slowPages([['word'], ['word'], ['word']], { failing: [2] });
    await expect(answerAll(searchPages(pages, 'word', always))).rejects.toThrow('page 3 unreadable');
  });

  it('a page read ahead by a stopped run that fails is logged; the next run reads it again and reports it', async () => {
    const { pages, stats, answer, settle, answerAll } = slowPages([['word'], ['word'], ['word']], { failing: [2] });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    let latest = true;
    const stopped = searchPages(pages, 'word', () => latest);
    await settle();
    latest = false;
    answer(0);
    expect(await stopped).toBeNull();
    answer(2);
    answer(1);
    await settle();
    expect(logged).toHaveBeenCalledWith('reader: a page read ahead for find could not be read', expect.objectContaining({ message: 'page 3 unreadable' }));
    logged.mockRestore();
    await expect(answerAll(searchPages(pages, 'word', always))).rejects.toThrow('page 3 unreadable');
    expect(stats.calls).toEqual([0, 1, 2, 2]);
  });

  it('an empty query reads nothing', async () => {
    const { pages, stats } = slowPages([['word']]);
    expect(await searchPages(pages, '  ', always)).toEqual([]);
    expect(stats.calls).toEqual([]);
  });
});
