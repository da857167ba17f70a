// The SyncTeX index of one compiled document: its records read in one pass over the bytes of
// the (decompressed) file into flat typed arrays, and the two lookups between places in the PDF
// and source lines. Pure: runs the same in a worker, on the page and under Node. This file is the
// module's public face: records.ts holds the shapes, parse.ts the reader, lookup.ts the lookups.

export { SYNCTEX_SP_PER_BP, recordAt, pageRecords, type SyncTexRecord, type SourceLocation, type PdfLocation, type RecordTable, type SyncTexIndex } from './records';
export { parseSyncTexBytes, parseSyncTex } from './parse';
export { synctexRelativePath, synctexReverseLookup, synctexForwardLookup } from './lookup';
