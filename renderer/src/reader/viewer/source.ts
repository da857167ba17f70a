import type { PdfDocument, PdfLoadingTask } from './pdfjs';

/** A stored PDF read through the host bridge. */
export interface PdfFileSource {
  kind: 'file';
  path: string;
  title: string;
  paperId?: string | null;
}

/** A document held in memory; `growing` when newer versions of it keep arriving. */
export interface PdfBytesSource {
  kind: 'bytes';
  data: Uint8Array | null;
  growing?: boolean;
  title: string;
  paperId?: string | null;
  /** For a document assembled from another one's pages: the original number of each page, in order. */
  pageNumbers?: readonly number[];
}

export type PdfSource = PdfFileSource | PdfBytesSource;

export const READ_UNAVAILABLE = 'PDF reading is unavailable in this build.';

export const sourceCapabilities = (source: PdfSource) => ({ annotations: typeof source.paperId === 'string' && source.paperId !== '' });

/** One opened version of a growing document. Its pages stay on screen until a newer one's are shown. */
export interface LiveDocument {
  task: PdfLoadingTask | null;
  doc: PdfDocument | null;
  shown: boolean;
}

export function destroyTask(entry: LiveDocument) {
  const task = entry.task;
  entry.task = null;
  entry.doc = null;
  if (task) void task.destroy().catch(() => {});
}

/**
 * How many pages are asked of pdf.js at once while a document's pages are read. Asked all at once,
 * a long document's requests fill the worker every document shares: a document opened meanwhile,
 * or the close of this one, waits behind all of them, and each range of the file that arrives
 * sets the worker going over every page still waiting.
 */
export const PAGES_IN_FLIGHT = 256;

/**
 * Pages `from` to the last of `doc`, in order, never more than `inFlight` asked at once; null once
 * `live()` turns false (the reader closed), after which no page is asked for. A page that cannot
 * be read fails the whole and stops the asking.
 */
export async function readPages<P>(doc: { numPages: number; getPage(n: number): Promise<P> }, from: number, live: () => boolean, inFlight = PAGES_IN_FLIGHT): Promise<P[] | null> {
  const count = Math.max(0, doc.numPages - from + 1);
  const pages = new Array<P>(count);
  let next = 0;
  let failed = false;
  const lane = async () => {
    while (next < count && !failed && live()) {
      const i = next++;
      try {
        pages[i] = await doc.getPage(from + i);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(inFlight, count) }, lane));
  return live() ? pages : null;
}
