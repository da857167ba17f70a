// The reader's side of the contract, shared with every view that opens a PDF.
export { openReader, OPEN_READER_EVENT, type PdfRect, type ReaderTarget } from '../../reader/target';

/** Window event with detail {ids}: papers deleted from the library, whose readers then close
 * (their stored PDFs are gone and their notes can no longer be saved). */
export const PAPERS_DELETED_EVENT = 'kivo:papers-deleted';
