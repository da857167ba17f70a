import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEAD_KEPT_MS, readHeadAhead, takeFileHead } from './fileHead';
import { openPdfByRanges, RANGE_CHUNK, startPdfByRanges, tailStart, type PdfLoadingTask } from './pdfjs';
import { claimLoadAhead } from './rangeLoadAhead';

// The loads started here are pdf.js's own in the browser suites; here each is a stand-in that
// records what became of it.
vi.mock('./pdfjs', async (original) => ({ ...(await original<typeof import('./pdfjs')>()), startPdfByRanges: vi.fn() }));

interface StandIn {
  task: PdfLoadingTask;
  pages: number[];
  destroyed: boolean;
}

function standInLoads() {
  const made: StandIn[] = [];
  vi.mocked(startPdfByRanges).mockImplementation(async () => {
    const load: StandIn = { pages: [], destroyed: false, task: null as unknown as PdfLoadingTask };
    const doc = { getPage: async (n: number) => load.pages.push(n) };
    load.task = { promise: Promise.resolve(doc), destroy: async () => void (load.destroyed = true) } as unknown as PdfLoadingTask;
    made.push(load);
    return load.task;
  });
  return made;
}

let loads: StandIn[] = [];
beforeEach(() => {
  loads = standInLoads();
});

afterEach(() => {
  vi.mocked(startPdfByRanges).mockReset();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** A host library over files held in memory; every call it gets, in order. */
function hostWith(files: Record<string, Uint8Array>, fail?: string) {
  const calls: string[] = [];
  const library = {
    statPdf: async (path: string) => {
      calls.push(`stat ${path}`);
      if (fail) throw fail;
      return { size: files[path].length };
    },
    readPdfRange: async (path: string, offset: number, length: number) => {
      calls.push(`read ${path} ${offset}`);
      return files[path].slice(offset, offset + length).buffer;
    },
  };
  vi.stubGlobal('window', { oskel: { library } });
  return calls;
}

function file(size: number, seed: number) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * seed) % 251;
  return bytes;
}

// Compared byte by byte here: the matcher's deep equality takes seconds over a quarter megabyte.
const same = (x: Uint8Array, y: Uint8Array) => x.length === y.length && x.every((v, i) => v === y[i]);

describe('the head of a stored PDF read as its reader is asked for', () => {
  const a = file(3 * RANGE_CHUNK + 5000, 7);
  const tail = tailStart(a.length) as number;

  it("is taken once by that file's reader, the host asked for nothing twice", async () => {
    const calls = hostWith({ a, b: file(1000, 3) });
    readHeadAhead('a');
    // The reads leave at once, before anything takes them.
    expect(calls).toEqual(['stat a', 'read a 0']);
    // Another file's reader reads its own head and leaves the one read ahead in place.
    expect(same((await takeFileHead('b')).first, file(1000, 3))).toBe(true);
    const head = await takeFileHead('a');
    expect(head.size).toBe(a.length);
    expect(same(head.first, a.slice(0, RANGE_CHUNK))).toBe(true);
    // pdf.js's read of the file's end is answered from the piece read ahead.
    expect(same(await head.read(a.length - 1024, 1024), a.slice(a.length - 1024))).toBe(true);
    expect(calls).toEqual(['stat a', 'read a 0', 'stat b', 'read b 0', `read a ${tail}`]);
    // Taken once: the next reader of the file reads it again.
    await takeFileHead('a');
    expect(calls.filter((c) => c === 'stat a')).toHaveLength(2);
  });

  it('hands a failed read to the reader that takes it, and only logs one that no reader took in time', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const calls = hostWith({ a }, 'cannot read PDF: No such file or directory (os error 2)');
    readHeadAhead('a');
    await expect(takeFileHead('a')).rejects.toBe('cannot read PDF: No such file or directory (os error 2)');
    readHeadAhead('a');
    await vi.advanceTimersByTimeAsync(HEAD_KEPT_MS);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('read ahead'), 'cannot read PDF: No such file or directory (os error 2)');
    // Dropped: the reader that comes later reads the file itself.
    await expect(takeFileHead('a')).rejects.toBe('cannot read PDF: No such file or directory (os error 2)');
    expect(calls.filter((c) => c === 'stat a')).toHaveLength(3);
  });
});

describe('the document of a head read ahead', () => {
  const a = file(3 * RANGE_CHUNK + 5000, 7);
  const b = file(2 * RANGE_CHUNK, 5);

  it("starts loading as soon as the head is in, and the reader's open takes that load over", async () => {
    hostWith({ a });
    readHeadAhead('a');
    const head = await takeFileHead('a');
    await vi.waitFor(() => expect(loads).toHaveLength(1));
    const [size, first, read] = vi.mocked(startPdfByRanges).mock.calls[0];
    expect([size, first === head.first, read === head.read]).toEqual([a.length, true, true]);
    // The first page is asked for before any reader asks.
    await vi.waitFor(() => expect(loads[0].pages).toEqual([1]));
    expect(await openPdfByRanges(head.size, head.first, head.read)).toBe(loads[0].task);
    expect(loads[0].destroyed).toBe(false);
    // Taken once.
    expect(claimLoadAhead(head.first)).toBeUndefined();
    expect(loads).toHaveLength(1);
  });

  it('is torn down when no reader takes its head: another file asked for, or the time kept over', async () => {
    vi.useFakeTimers();
    hostWith({ a, b });
    readHeadAhead('a');
    await vi.waitFor(() => expect(loads).toHaveLength(1));
    readHeadAhead('b');
    await vi.waitFor(() => expect(loads[0].destroyed).toBe(true));
    await vi.waitFor(() => expect(loads).toHaveLength(2));
    expect(loads[1].destroyed).toBe(false);
    await vi.advanceTimersByTimeAsync(HEAD_KEPT_MS);
    expect(loads[1].destroyed).toBe(true);
  });

  it('reaches the reader when it fails to start, and is logged meanwhile', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    hostWith({ a });
    vi.mocked(startPdfByRanges).mockRejectedValue(new Error('pdf.js could not be loaded'));
    readHeadAhead('a');
    const head = await takeFileHead('a');
    await expect(openPdfByRanges(head.size, head.first, head.read)).rejects.toThrow('pdf.js could not be loaded');
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('opened ahead'), expect.objectContaining({ message: 'pdf.js could not be loaded' }));
  });
});
