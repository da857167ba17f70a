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
