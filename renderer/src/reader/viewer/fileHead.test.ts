import { afterEach, describe, expect, it, vi } from 'vitest';
import { HEAD_KEPT_MS, readHeadAhead, takeFileHead } from './fileHead';
import { RANGE_CHUNK, tailStart } from './pdfjs';

afterEach(() => {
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
