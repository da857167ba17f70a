// The reader's side of the contract, shared with every view that opens a PDF.
export { openReader, OPEN_READER_EVENT, type PdfRect, type ReaderTarget } from '../../reader/target';
