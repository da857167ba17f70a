// The shapes of a read SyncTeX file: the flat record table, the index around it and the answers
// of the lookups, with the record-kind bytes the reader and the lookups share.

export const SYNCTEX_SP_PER_BP = (65536 * 72.27) / 72;

/** One record as the lookups and tests see it; positions and sizes in scaled points. */
export interface SyncTexRecord {
  tag: number;
  line: number;
  h: number;
  v: number;
  width: number;
  height: number;
  depth: number;
  /** False for the box records "[" and "(". */
  leaf: boolean;
}

export type SourceLocation = { relFile: string; line: number } | { unmapped: true };
export type PdfLocation = { page: number; hBp: number; vBp: number; wBp: number; heightBp: number; depthBp: number } | { unmapped: true };

/**
 * Records in file order. A box's descendants follow it up to `end[i]` (exclusive); a leaf's end
 * is i + 1. `page[i]` is the page the record was read on.
 */
export interface RecordTable {
  count: number;
  kind: Uint8Array;
  tag: Int32Array;
  line: Int32Array;
  h: Float64Array;
  v: Float64Array;
  width: Float64Array;
  height: Float64Array;
  depth: Float64Array;
  end: Int32Array;
  page: Int32Array;
}

export interface SyncTexIndex {
  version: number;
  unit: number;
  magnification: number;
  xOffset: number;
  yOffset: number;
  inputs: Map<number, string>;
  /** Page number -> the range [start, end) of its records. */
  pages: Map<number, [number, number]>;
  records: RecordTable;
  /** Built on the first forward lookup: tag,line -> the first record with them. */
  forward?: Map<string, number>;
}

/** A record line's first byte, as a number to compare bytes with. */
export const C = (s: string) => s.charCodeAt(0);
export const OPEN_V = C('[');
export const OPEN_H = C('(');

/** One record of the table as the tests and callers see it. */
export function recordAt(t: RecordTable, i: number): SyncTexRecord {
  const kind = t.kind[i];
  return { tag: t.tag[i], line: t.line[i], h: t.h[i], v: t.v[i], width: t.width[i], height: t.height[i], depth: t.depth[i], leaf: kind !== OPEN_V && kind !== OPEN_H };
}

/** The records of a page in file order. */
export function pageRecords(index: SyncTexIndex, page: number): SyncTexRecord[] {
  const range = index.pages.get(page);
  if (!range) return [];
  const out: SyncTexRecord[] = [];
  for (let i = range[0]; i < range[1]; i++) out.push(recordAt(index.records, i));
  return out;
}
