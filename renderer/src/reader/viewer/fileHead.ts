// What a stored PDF's load by ranges starts from, read through the host. A reader tab asked for
// starts these reads at once (`readHeadAhead`), and the document's load as soon as they are in, so
// that pdf.js's own reads travel while the tab is being drawn instead of after it has mounted.
import { oskel } from '../../bridge';
import { RANGE_CHUNK, readingAhead, startPdfByRanges, tailStart, type RangeReader } from './pdfjs';
import { dropLoadAhead, keepLoadAhead } from './rangeLoadAhead';
import { READ_UNAVAILABLE } from './source';

/** The file's size, its first piece, and a reader that answers the file's end from a piece read ahead. */
export interface FileHead {
  size: number;
  first: Uint8Array;
  read: RangeReader;
}

/** How long a head read ahead is kept for its reader: one that has not mounted by then is not coming. */
export const HEAD_KEPT_MS = 10_000;

/**
 * The size and the first piece together (pdf.js reads the header from it before anything else),
 * and the file's end read ahead as soon as the size is known.
 */
export async function readFileHead(path: string): Promise<FileHead> {
  const library = oskel()?.library;
  if (!library?.readPdfRange || !library.statPdf) throw new Error(READ_UNAVAILABLE);
  const read: RangeReader = async (offset, length) => new Uint8Array(await library.readPdfRange(path, offset, length));
  const sized = library.statPdf(path).then(({ size }) => {
    const tail = tailStart(size);
    return { size, read: tail === null ? read : readingAhead(read, tail, size, read(tail, size - tail)) };
  });
  const [{ size, read: reader }, first] = await Promise.all([sized, read(0, RANGE_CHUNK)]);
  return { size, first, read: reader };
}

let ahead: { path: string; head: Promise<FileHead>; timer: ReturnType<typeof setTimeout> } | null = null;

/** Forgets the head read ahead; its load, when no reader took the head, is torn down. */
function dropAhead(taken = false) {
  if (!ahead) return;
  clearTimeout(ahead.timer);
  if (!taken) ahead.head.then(({ first }) => dropLoadAhead(first), () => {});
  ahead = null;
}

/** Starts the load of the document whose head has just been read; its reader's open takes it over. */
function loadAhead(head: FileHead) {
  const task = startPdfByRanges(head.size, head.first, head.read);
  keepLoadAhead(head.first, task);
  // The first page's objects too: pdf.js keeps the page, and the reader asks for it first. The
  // reader shows a failure when it asks for the document or the page; logged here with its cause.
  // A load that could not start is logged where it is kept.
  task.then(
    (t) =>
      t.promise
        .then((doc) => doc.getPage(1))
        .catch((error: unknown) => console.warn('[reader] the first page of a document opened ahead of its reader could not be read', error)),
    () => {},
  );
}

/** Starts reading the head of the file at `path` for the reader about to open it. */
export function readHeadAhead(path: string): void {
  dropAhead();
  // Reacting first, the load is kept before the reader that takes the head can look for it.
  const head = readFileHead(path);
  head.then(loadAhead, () => {}); // a failed head is logged below or shown by its reader
  const entry = { path, head, timer: setTimeout(() => ahead === entry && dropAhead(), HEAD_KEPT_MS) };
  // The reader that takes it shows a failure itself; one failing before any reader took it is logged.
  head.catch((error: unknown) => {
    if (ahead === entry) console.warn(`[reader] the start of ${path}, read ahead for its reader, could not be read`, error);
  });
  ahead = entry;
}

/** The head of the file at `path`: the one read ahead for it (taken once), else read now. */
export function takeFileHead(path: string): Promise<FileHead> {
  if (ahead?.path === path) {
    const { head } = ahead;
    dropAhead(true);
    return head;
  }
  return readFileHead(path);
}
