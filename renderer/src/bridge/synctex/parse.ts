// Reads the bytes of a decompressed SyncTeX file in one pass into the flat record table.
import { C, OPEN_H, OPEN_V, type RecordTable, type SyncTexIndex } from './records';

const NL = 10;
const COLON = C(':');
const COMMA = C(',');
const MINUS = C('-');
const PLUS = C('+');
const EQUALS = C('=');
const ZERO = C('0');
const NINE = C('9');
const CLOSE_V = C(']');
const CLOSE_H = C(')');
const RECORD_KIND = new Uint8Array(256);
for (const kind of '[(vhkgx$f') RECORD_KIND[C(kind)] = 1;

function growTable(old: RecordTable | null, capacity: number): RecordTable {
  const t: RecordTable = {
    count: old?.count ?? 0,
    kind: new Uint8Array(capacity),
    tag: new Int32Array(capacity),
    line: new Int32Array(capacity),
    h: new Float64Array(capacity),
    v: new Float64Array(capacity),
    width: new Float64Array(capacity),
    height: new Float64Array(capacity),
    depth: new Float64Array(capacity),
    end: new Int32Array(capacity),
    page: new Int32Array(capacity),
  };
  if (old) {
    for (const key of ['kind', 'tag', 'line', 'h', 'v', 'width', 'height', 'depth', 'end', 'page'] as const) (t[key] as Uint8Array).set(old[key] as Uint8Array);
  }
  return t;
}

// Number scanning over the bytes of one line; `at` is the cursor the scanners share.
let at = 0;

/** An optionally signed run of digits at `at`; NaN (cursor unmoved) when there is none. */
function integer(bytes: Uint8Array, stop: number): number {
  let i = at;
  let sign = 1;
  let c = bytes[i];
  if (c === MINUS || c === PLUS) {
    if (c === MINUS) sign = -1;
    c = bytes[++i];
  }
  const first = i;
  let value = 0;
  while (i < stop) {
    const d = c - ZERO;
    if (d < 0 || d > 9) break;
    value = value * 10 + d;
    c = bytes[++i];
  }
  if (i === first) return NaN;
  at = i;
  return sign * value;
}

/** A number filling the field up to the next `until` byte (or `stop`); NaN for anything else. */
function field(bytes: Uint8Array, stop: number, until: number): number {
  const start = at;
  const value = integer(bytes, stop);
  if (Number.isNaN(value)) {
    // Not a plain integer: read the field as text (a rare, odd writer).
    let i = start;
    while (i < stop && bytes[i] !== until) i++;
    at = i;
    const text = String.fromCharCode(...bytes.subarray(start, i)).trim();
    return text === '' ? NaN : Number(text);
  }
  if (at < stop && bytes[at] !== until) {
    let i = at;
    while (i < stop && bytes[i] !== until) i++;
    const text = String.fromCharCode(...bytes.subarray(start, i)).trim();
    at = i;
    return text === '' ? NaN : Number(text);
  }
  return value;
}

const decoder = new TextDecoder();
const headerNumber = (bytes: Uint8Array, from: number, stop: number) => {
  const text = decoder.decode(bytes.subarray(from, stop)).trim();
  return text === '' ? NaN : Number(text);
};
const startsWith = (bytes: Uint8Array, i: number, stop: number, prefix: string) => {
  if (stop - i < prefix.length) return false;
  for (let k = 0; k < prefix.length; k++) if (bytes[i + k] !== prefix.charCodeAt(k)) return false;
  return true;
};

/** Reads a decompressed SyncTeX file; null unless its "Postamble:" line was seen. */
export function parseSyncTexBytes(bytes: Uint8Array): SyncTexIndex | null {
  const index: SyncTexIndex = { version: 1, unit: 1, magnification: 1000, xOffset: 0, yOffset: 0, inputs: new Map(), pages: new Map(), records: growTable(null, Math.max(1024, Math.ceil(bytes.length / 24))) };
  let t = index.records;
  let page = 0;
  let inPage = false;
  let pageStart = 0;
  let previousV = 0;
  let complete = false;
  const open: number[] = [];
  const closeBox = (kind: number) => {
    // The innermost open box of that kind ends here (and any box left open inside it).
    for (let k = open.length - 1; k >= 0; k--) {
      if (t.kind[open[k]] !== kind) continue;
      for (let j = open.length - 1; j >= k; j--) t.end[open[j]] = t.count;
      open.length = k;
      return;
    }
  };
  const endPage = () => {
    for (const box of open) t.end[box] = t.count;
    open.length = 0;
    if (inPage) index.pages.set(page, [pageStart, t.count]);
    inPage = false;
  };

  const n = bytes.length;
  let i = 0;
  while (i < n) {
    let stop = bytes.indexOf(NL, i);
    if (stop < 0) stop = n;
    const c = bytes[i];
    if (stop > i) {
      if (RECORD_KIND[c] === 1) {
        if (t.count === t.kind.length) {
          t = growTable(t, t.kind.length * 2);
          index.records = t;
        }
        if (readRecord(bytes, i, stop, c, previousV, t, page)) {
          previousV = t.v[t.count];
          if (inPage) {
            t.end[t.count] = t.count + 1;
            if (c === OPEN_V || c === OPEN_H) open.push(t.count);
            t.count++;
          } else {
            // Outside a page a record only serves the forward lookup.
            t.end[t.count] = t.count + 1;
            t.count++;
          }
        }
      } else if (c === CLOSE_V || c === CLOSE_H) {
        if (inPage) closeBox(c === CLOSE_V ? OPEN_V : OPEN_H);
      } else if (c === C('{')) {
        endPage();
        at = i + 1;
        page = integer(bytes, stop) || 0;
        inPage = true;
        pageStart = t.count;
        previousV = 0;
      } else if (c === C('}')) {
        endPage();
      } else if (startsWith(bytes, i, stop, 'Input:')) {
        at = i + 6;
        const digits = at < stop && bytes[at] >= ZERO && bytes[at] <= NINE;
        const tag = digits ? integer(bytes, stop) : NaN;
        if (!Number.isNaN(tag) && at + 1 < stop && bytes[at] === COLON) index.inputs.set(tag, decoder.decode(bytes.subarray(at + 1, stop)));
      } else if (startsWith(bytes, i, stop, 'SyncTeX Version:')) index.version = headerNumber(bytes, i + 16, stop) || 1;
      else if (startsWith(bytes, i, stop, 'Magnification:')) index.magnification = headerNumber(bytes, i + 14, stop) || 1000;
      else if (startsWith(bytes, i, stop, 'Unit:')) index.unit = headerNumber(bytes, i + 5, stop) || 1;
      else if (startsWith(bytes, i, stop, 'X Offset:')) index.xOffset = headerNumber(bytes, i + 9, stop) || 0;
      else if (startsWith(bytes, i, stop, 'Y Offset:')) index.yOffset = headerNumber(bytes, i + 9, stop) || 0;
      else if (startsWith(bytes, i, stop, 'Postamble:')) complete = true;
    }
    i = stop + 1;
  }
  endPage();
  return complete ? index : null;
}

/** Fills slot `t.count` from one record line; false (slot untouched as far as it matters) when malformed. */
function readRecord(bytes: Uint8Array, from: number, stop: number, kind: number, previousV: number, t: RecordTable, page: number): boolean {
  const slot = t.count;
  at = from + 1;
  const tag = integer(bytes, stop);
  if (Number.isNaN(tag) || at >= stop || bytes[at] !== COMMA) return false;
  at++;
  const line = integer(bytes, stop);
  if (Number.isNaN(line) || at >= stop || (bytes[at] !== COMMA && bytes[at] !== COLON)) return false;
  if (bytes[at] === COMMA) {
    // A column: skipped up to the ":" that ends the left part.
    while (at < stop && bytes[at] !== COLON) at++;
    if (at >= stop) return false;
  }
  at++;
  const h = field(bytes, stop, COMMA);
  if (!Number.isFinite(h) || at >= stop || bytes[at] !== COMMA) return false;
  at++;
  let v: number;
  if (at >= stop || bytes[at] === COLON) v = previousV;
  else if (bytes[at] === EQUALS && (at + 1 >= stop || bytes[at + 1] === COLON)) {
    v = previousV;
    at++;
  } else v = field(bytes, stop, COLON);
  if (!Number.isFinite(v)) return false;
  let width = 0;
  let height = 0;
  let depth = 0;
  if (at < stop && bytes[at] === COLON) {
    at++;
    // Three or more sizes: width, height, depth; fewer: the width alone.
    let parts = 0;
    while (at <= stop) {
      const value = field(bytes, stop, COMMA);
      const size = Number.isFinite(value) ? value : 0;
      if (parts === 0) width = size;
      else if (parts === 1) height = size;
      else if (parts === 2) depth = size;
      parts++;
      if (at >= stop) break;
      at++;
    }
    if (parts < 3) height = depth = 0;
  }
  t.kind[slot] = kind;
  t.tag[slot] = tag;
  t.line[slot] = line;
  t.h[slot] = h;
  t.v[slot] = v;
  t.width[slot] = width;
  t.height[slot] = height;
  t.depth[slot] = depth;
  t.page[slot] = page;
  return true;
}

/** The same reader for text (tests and callers that hold a string). */
export const parseSyncTex = (text: string) => parseSyncTexBytes(new TextEncoder().encode(text));
