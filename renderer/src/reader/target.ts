/** A rectangle on a PDF page in points at scale 1, as the engine stores it. */
export interface PdfRect {
  l: number;
  t: number;
  r: number;
  b: number;
  coord_origin?: 'TOPLEFT' | 'BOTTOMLEFT' | string;
}

/** What the PDF reader shows: the detail of `kivo:open-reader` and the target of a reader tab. */
export interface ReaderTarget {
  filePath: string;
  title: string;
  paperId?: string;
  page?: number;
  rects?: PdfRect[];
  snippet?: string;
  translate?: { lang: string; sourceTitle?: string };
}

export const OPEN_READER_EVENT = 'kivo:open-reader';

/** Asks the frame to open (or reuse) a reader tab for `target`. */
export function openReader(target: ReaderTarget): void {
  window.dispatchEvent(new CustomEvent(OPEN_READER_EVENT, { detail: target }));
}
