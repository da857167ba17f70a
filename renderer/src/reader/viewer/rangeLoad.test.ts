import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { nodePdfJs, pdflatex, type LatexPdf } from '../../test/latexPdf';
import { readingAhead, startRangeLoad, tailStart } from './pdfjs';
import { readPages } from './source';

// Small pieces, so that a test document of a few hundred kilobytes spans many of them.
const RANGE_CHUNK = 1 << 16;

// A long document whose pages are large (uncompressed), so that reading it whole and reading what
// the first page needs differ by far.
const longDocument = () => {
  const para = 'Range loading keeps the first page of a long document on screen at once, whatever the size of the file behind it. '.repeat(12);
  const pages = Array.from({ length: 150 }, (_, i) => `\\section*{Page ${i + 1}}\n${para}\n\nMarker${i + 1} closes the page.\n`);
  return `\\pdfcompresslevel=0\\pdfobjcompresslevel=0\n\\documentclass{article}\\begin{document}\n${pages.join('\\newpage\n')}\\end{document}\n`;
};

const pageText = async (doc: { getPage(n: number): Promise<{ getTextContent(): Promise<{ items: unknown[] }> }> }, n: number) =>
  (await (await doc.getPage(n)).getTextContent()).items.map((item) => (item as { str?: string }).str ?? '').join('');

describe('loading a stored PDF by ranges', () => {
  let pdf: LatexPdf;
  beforeAll(() => {
    pdf = pdflatex(longDocument());
  });
  afterAll(() => pdf?.remove());

  const reader = () => {
    const asked: Array<[number, number]> = [];
    const read = async (offset: number, length: number) => {
      asked.push([offset, length]);
      return pdf.bytes.slice(offset, offset + length);
    };
    return { asked, read, bytesRead: () => asked.reduce((sum, [, length]) => sum + length, 0) };
  };

  it('shows the first page after reading a small part of the file, with the same text as the whole file', async () => {
    const pdfjs = await nodePdfJs();
    const size = pdf.bytes.length;
    expect(size).toBeGreaterThan(8 * RANGE_CHUNK);
    const { read, asked, bytesRead } = reader();
    const first = await read(0, RANGE_CHUNK);
    const doc = await startRangeLoad(pdfjs, size, first, read, { isEvalSupported: false, rangeChunkSize: RANGE_CHUNK }).promise;
    expect(doc.numPages).toBe(150);
    const text = await pageText(doc, 1);
    expect(text).toContain('Marker1 closes the page.');
    expect(bytesRead()).toBeLessThan(size / 4);
    // Every range asked for lies inside the file.
    for (const [offset, length] of asked) expect(offset + length).toBeLessThanOrEqual(size);
    // A far page is read when asked for, and reads the same as from the whole file.
    const whole = await pdfjs.getDocument({ data: pdf.bytes.slice(), isEvalSupported: false }).promise;
    expect(await pageText(doc, 140)).toBe(await pageText(whole, 140));
    await doc.destroy();
    await whole.destroy();
  });

  it('ends the load with the message of a failed read instead of waiting for ever', async () => {
    const pdfjs = await nodePdfJs();
    const read = async (offset: number, length: number) => {
      if (offset > 0) throw 'cannot read PDF: Input/output error (os error 5)';
      return pdf.bytes.slice(offset, offset + length);
    };
    const task = startRangeLoad(pdfjs, pdf.bytes.length, await read(0, RANGE_CHUNK), read, { isEvalSupported: false, rangeChunkSize: RANGE_CHUNK });
    await expect(task.promise).rejects.toBe('cannot read PDF: Input/output error (os error 5)');
  });

  it('answers the read of the file\'s end from the piece read ahead: the host is asked for it once', async () => {
    const pdfjs = await nodePdfJs();
    const size = pdf.bytes.length;
    const { read, asked } = reader();
    const start = tailStart(size, RANGE_CHUNK);
    expect(start).not.toBeNull();
    const tail = start as number;
    const ahead = read(tail, size - tail);
    const first = await read(0, RANGE_CHUNK);
    const doc = await startRangeLoad(pdfjs, size, first, readingAhead(read, tail, size, ahead), { isEvalSupported: false, rangeChunkSize: RANGE_CHUNK }).promise;
    expect(await pageText(doc, 1)).toContain('Marker1 closes the page.');
    // Only the two reads made ahead touch the end of the file; pdf.js's own read of it was answered from them.
    expect(asked.filter(([offset, length]) => offset + length > tail)).toEqual([[tail, size - tail]]);
    expect(asked.length).toBeGreaterThan(2);
    await doc.destroy();
  });

  it('reads nothing more for a destroyed load and drops the answers still on their way, while another load reads on', async () => {
    const pdfjs = await nodePdfJs();
    const size = pdf.bytes.length;
    // Reads of the load about to close are held until the test lets them go.
    const held: Array<() => void> = [];
    let holding = false;
    const closing = reader();
    let asked = 0;
    const heldRead = (offset: number, length: number) => {
      asked++;
      return holding ? new Promise<Uint8Array>((resolve) => held.push(() => resolve(closing.read(offset, length)))) : closing.read(offset, length);
    };
    const options = { isEvalSupported: false, rangeChunkSize: RANGE_CHUNK };
    const task = startRangeLoad(pdfjs, size, await closing.read(0, RANGE_CHUNK), heldRead, options);
    const other = reader();
    const otherTask = startRangeLoad(pdfjs, size, await other.read(0, RANGE_CHUNK), other.read, options);
    const doc = await task.promise;
    const otherDoc = await otherTask.promise;
    holding = true;
    // A far page, whose objects take reads of their own: they wait, held. How its read ends is
    // kept: the close leaves it unanswered or failed, never read.
    const far: { state: 'waiting' | 'read' | 'failed'; error?: unknown } = { state: 'waiting' };
    void doc
      .getPage(140)
      .then((page) => page.getTextContent())
      .then(
        () => (far.state = 'read'),
        (error: unknown) => Object.assign(far, { state: 'failed', error }),
      );
    for (let i = 0; i < 100 && held.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
    expect(held.length).toBeGreaterThan(0);
    const askedBefore = asked;
    await task.destroy();
    // The answers arrive after the close: pdf.js no longer waits for them, and nothing more is read.
    held.splice(0).forEach((answer) => answer());
    await new Promise((r) => setTimeout(r, 100));
    expect(held).toEqual([]);
    expect(asked).toBe(askedBefore);
    expect(far.state).not.toBe('read');
    // The other document's reads go on.
    const otherRead = other.asked.length;
    expect(await pageText(otherDoc, 140)).toContain('Marker140 closes the page.');
    expect(other.asked.length).toBeGreaterThan(otherRead);
    await otherDoc.destroy();
  });

  it('reads the other pages a few at a time, in order, and asks for none once its reader has closed', async () => {
    const pdfjs = await nodePdfJs();
    const { read } = reader();
    const doc = await startRangeLoad(pdfjs, pdf.bytes.length, await read(0, RANGE_CHUNK), read, { isEvalSupported: false, rangeChunkSize: RANGE_CHUNK }).promise;
    // The document's page reads, counted: all asked, and how many unanswered at once.
    const watched = (closeAfter = Infinity) => {
      const stats = { asked: [] as number[], open: 0, most: 0, answered: 0, live: true };
      const counted = {
        numPages: doc.numPages,
        getPage: async (n: number) => {
          stats.asked.push(n);
          stats.most = Math.max(stats.most, ++stats.open);
          try {
            return await doc.getPage(n);
          } finally {
            stats.open--;
            if (++stats.answered >= closeAfter) stats.live = false;
          }
        },
      };
      return { stats, counted };
    };
    const all = watched();
    const pages = await readPages(all.counted, 2, () => all.stats.live, 8);
    expect(pages?.map((p) => p.pageNumber)).toEqual(Array.from({ length: 149 }, (_, i) => i + 2));
    expect(all.stats.most).toBe(8);

    // Closed after 20 pages were read: the pages asked for by then are the last.
    const closed = watched(20);
    expect(await readPages(closed.counted, 2, () => closed.stats.live, 8)).toBeNull();
    expect(closed.stats.asked.length).toBeLessThan(20 + 8);
    expect(closed.stats.open).toBe(0);

    // A page that cannot be read fails the whole and ends the asking.
    const asked: number[] = [];
    const failing = { numPages: 150, getPage: (n: number) => (asked.push(n), n === 30 ? Promise.reject(new Error('page 30 unreadable')) : doc.getPage(n)) };
    await expect(readPages(failing, 2, () => true, 8)).rejects.toThrow('page 30 unreadable');
    expect(Math.max(...asked)).toBeLessThan(30 + 8);
    await doc.destroy();
  });

  it('reads a range outside the piece read ahead, and one the piece failed to bring, from the host', async () => {
    const { read, asked } = reader();
    const failed = Promise.reject(new Error('cannot read PDF: Input/output error (os error 5)'));
    const ahead = readingAhead(read, 1000, 2000, failed);
    expect(await ahead(1200, 100)).toEqual(pdf.bytes.slice(1200, 1300));
    expect(await ahead(0, 10)).toEqual(pdf.bytes.slice(0, 10));
    expect(asked).toEqual([
      [1200, 100],
      [0, 10],
    ]);
  });
});

describe('the piece read ahead at the end of a file', () => {
  const CHUNK = 1 << 16;
  it.each([
    // size, start: the last kilobyte is inside it and it begins on a piece's boundary after the first piece
    [10 * CHUNK + 5000, 10 * CHUNK],
    [10 * CHUNK + 500, 9 * CHUNK],
    [CHUNK + 100, CHUNK],
    [CHUNK, null],
    [4000, null],
  ])('for %d bytes starts at %s', (size, start) => {
    expect(tailStart(size, CHUNK)).toBe(start);
  });
});
