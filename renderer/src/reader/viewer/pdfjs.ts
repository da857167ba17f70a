// pdf.js, loaded once for the whole front end on first use. The worker is a separate asset of
// the application; character maps and standard fonts are copied next to the page at build time.
import '../../polyfills';
import type * as PdfJs from 'pdfjs-dist';
import { claimLoadAhead } from './rangeLoadAhead';

export type PdfJsModule = typeof PdfJs;
export type PdfDocument = PdfJs.PDFDocumentProxy;
export type PdfPage = PdfJs.PDFPageProxy;
export type PdfLoadingTask = PdfJs.PDFDocumentLoadingTask;

let loading: Promise<PdfJsModule> | null = null;
let worker: PdfJs.PDFWorker | null = null;
// A document of the user's has been opened: pdf.js is warm, no warm-up needed.
let used = false;

export const pdfJsUsed = () => used;

export function loadPdfJs(): Promise<PdfJsModule> {
  loading ??= import('pdfjs-dist');
  loading.catch(() => (loading = null));
  return loading;
}

// One worker for every document, handed to each load explicitly: a load that merely inherits a
// global port tears the shared worker down when it is destroyed, and a document opened meanwhile
// (a fresh build replacing the previous one) fails with "the worker is being destroyed".
function sharedWorker(pdfjs: PdfJsModule): PdfJs.PDFWorker {
  if (!worker || worker.destroyed) {
    const port = new Worker(new URL('pdfjs-dist/build/pdf.worker.min.mjs', import.meta.url), { type: 'module' });
    worker = pdfjs.PDFWorker.create({ port });
  }
  return worker;
}

const assetUrl = (path: string) => new URL(path, document.baseURI).href;

/** What every document is opened with: the shared worker and the front end's own font data. */
export const workerOptions = (pdfjs: PdfJsModule) => ({
  worker: sharedWorker(pdfjs),
  cMapUrl: assetUrl('pdfjs/cmaps/'),
  cMapPacked: true,
  standardFontDataUrl: assetUrl('pdfjs/standard_fonts/'),
  isEvalSupported: false,
});

/** Opens a document from bytes; the renderer takes ownership of what it is given, so it gets a copy. */
export async function openPdf(bytes: Uint8Array): Promise<PdfLoadingTask> {
  used = true;
  const pdfjs = await loadPdfJs();
  return pdfjs.getDocument({ data: bytes.slice(), ...workerOptions(pdfjs) });
}

/** Reads `length` bytes of the file from `offset`. */
export type RangeReader = (offset: number, length: number) => Promise<Uint8Array>;

/**
 * What pdf.js asks for at once; the first piece read ahead with the file's size. Each piece is a
 * round trip through the host, and a find reads every page: large pieces keep those few.
 */
export const RANGE_CHUNK = 1 << 18;

type RangeCapable = Pick<PdfJsModule, 'PDFDataRangeTransport' | 'getDocument'>;

/**
 * Starts loading a document of `size` bytes by pieces: pdf.js reads the ranges it needs for the
 * pages shown first (the cross-reference table at the end, then each page's objects) and no more
 * until other pages are asked for, so the first page shows long before a large file could have
 * arrived whole. A failed read ends the load with the read's message (pdf.js itself would wait
 * for the range for ever). Once the load is destroyed (its reader closed) no range is read any
 * more, and one still on its way is dropped: the host's time goes to the documents still open.
 */
export function startRangeLoad(pdfjs: RangeCapable, size: number, first: Uint8Array, read: RangeReader, options: object = {}): PdfLoadingTask {
  const transport = new pdfjs.PDFDataRangeTransport(size, first);
  let fail: (error: unknown) => void = () => {};
  const failed = new Promise<never>((_, reject) => (fail = reject));
  let ended = false;
  transport.requestDataRange = (begin: number, end: number) => {
    // pdf.js asks until its worker has heard of the end, a round trip after the destroy.
    if (ended) return;
    read(begin, end - begin).then(
      // Handed to a destroyed load, pdf.js would throw for the range it no longer waits for.
      (bytes) => ended || transport.onDataRange(begin, bytes),
      (error: unknown) => {
        if (ended) return;
        console.error('[reader] a range of the PDF could not be read', error);
        fail(error);
      },
    );
  };
  transport.abort = () => {
    ended = true;
  };
  const task = pdfjs.getDocument({ rangeChunkSize: RANGE_CHUNK, ...options, range: transport, disableStream: true, disableAutoFetch: true });
  // Ended at once, not when pdf.js gets round to aborting the transport after its worker answered.
  const destroy = task.destroy.bind(task);
  Object.defineProperty(task, 'destroy', {
    value: () => {
      ended = true;
      return destroy();
    },
  });
  const loaded = Promise.race([task.promise, failed]);
  // The caller hears of the failure through `promise`; here the load is only torn down.
  loaded.catch(() => task.destroy().catch((error: unknown) => console.error('[reader] a failed load could not be torn down:', error)));
  Object.defineProperty(task, 'promise', { value: loaded });
  return task;
}

/** Starts loading a stored document by ranges (see `startRangeLoad`). */
export async function startPdfByRanges(size: number, first: Uint8Array, read: RangeReader): Promise<PdfLoadingTask> {
  used = true;
  const pdfjs = await loadPdfJs();
  return startRangeLoad(pdfjs, size, first, read, workerOptions(pdfjs));
}

/**
 * Opens a stored document by ranges: the load started from this very head as its reader was asked
 * for (`readHeadAhead`) when there is one, else a new one.
 */
export async function openPdfByRanges(size: number, first: Uint8Array, read: RangeReader): Promise<PdfLoadingTask> {
  return claimLoadAhead(first) ?? startPdfByRanges(size, first, read);
}

/** Loads pdf.js and starts its worker ahead of a document, so neither waits for the file's first bytes. */
export async function warmPdfJs(): Promise<void> {
  sharedWorker(await loadPdfJs());
}

/**
 * Where the piece read ahead at the end of a file of `size` bytes starts, or null when the first
 * piece already reaches the end. pdf.js looks for the cross-reference's offset in the last
 * kilobyte before anything else and reads the chunk(s) holding it; this piece covers them.
 */
export function tailStart(size: number, chunk = RANGE_CHUNK): number | null {
  const start = Math.max(chunk, Math.floor(Math.max(0, size - 1024) / chunk) * chunk);
  return start < size ? start : null;
}

/**
 * `read`, answering from `ahead` (the bytes from `offset` to `end`, read in advance and possibly
 * still on their way) a range that lies inside them: pdf.js asks for the file's end one round trip
 * after the first piece, by which time it has arrived or is close to it. A piece that could not be
 * read ahead is read again when asked for, and fails there with its own message.
 */
export function readingAhead(read: RangeReader, offset: number, end: number, ahead: Promise<Uint8Array>): RangeReader {
  const early = ahead.catch((error: unknown) => {
    console.warn('[reader] the end of the PDF could not be read ahead', error);
    return null;
  });
  return async (begin, length) => {
    if (begin < offset || begin + length > end) return read(begin, length);
    const bytes = await early;
    // pdf.js takes ownership of what it is given: each answer is a copy.
    if (bytes && begin + length <= offset + bytes.length) return bytes.slice(begin - offset, begin - offset + length);
    return read(begin, length);
  };
}
