// The SyncTeX index of one compiled document: its records read in one pass over the bytes of
// the (decompressed) file into flat typed arrays, and the two lookups between places in the PDF
// and source lines. Pure: runs the same in a worker, on the page and under Node.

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

const C = (s: string) => s.charCodeAt(0);
const NL = 10;
const COLON = C(':');
const COMMA = C(',');
const MINUS = C('-');
const PLUS = C('+');
const EQUALS = C('=');
const ZERO = C('0');
const NINE = C('9');
const OPEN_V = C('[');
const OPEN_H = C('(');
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

const toBp = (index: SyncTexIndex, value: number, offset: number) => ((value * index.unit * index.magnification) / 1000 + offset) / SYNCTEX_SP_PER_BP;
/** A point in big points from the page's top-left, in the scaled points of the records. */
const toSp = (index: SyncTexIndex, bp: number, offset: number) => ((bp * SYNCTEX_SP_PER_BP - offset) * 1000) / (index.unit * index.magnification);

const isAbsolute = (path: string) => path.startsWith('/') || /^[A-Za-z]:[/\\]/.test(path) || path.startsWith('\\\\');
const segments = (path: string) => path.replaceAll('\\', '/').split('/').filter((s) => s !== '' && s !== '.');

/** A compiler-written input path as a path relative to the manuscript root, or null outside it. */
export function synctexRelativePath(path: string, root: string): string | null {
  if (isAbsolute(path)) {
    const own = segments(path);
    const base = segments(root);
    if (own.length <= base.length) return null;
    for (let i = 0; i < base.length; i++) if (own[i] !== base[i]) return null;
    const rest = own.slice(base.length).join('/');
    return rest === '' ? null : rest;
  }
  const rel = path.startsWith('./') ? path.slice(2) : path;
  if (rel === '' || rel.startsWith('..') || isAbsolute(rel)) return null;
  return rel;
}

// ---- Reverse lookup: as SyncTeX's own edit query answers it ----------------------------------
//
// The innermost box that holds the point is found first (the smallest horizontal box holding
// it, then its deepest descendant box holding it; a vertical box hands over to its closest child
// box with content). Inside that box the closest records to either side of the point are taken
// (left and right in a horizontal box, above and below in a vertical one), going into child
// boxes; the nearer of the two answers.

const CURRENT = C('x');
const isBox = (t: RecordTable, i: number) => t.kind[i] === OPEN_V || t.kind[i] === OPEN_H;
const hasChildren = (t: RecordTable, i: number) => isBox(t, i) && t.end[i] > i + 1;

interface Extent {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** Where a record lies: boxes by their size (a horizontal box with what it visibly holds), kerns by their width, the rest as points. */
function extent(t: RecordTable, i: number, visible: Map<number, Extent>): Extent {
  const kind = t.kind[i];
  const h = t.h[i];
  const v = t.v[i];
  if (kind === C('k')) {
    // Measured from its position onwards, as SyncTeX's own query measures it.
    const w = t.width[i];
    return w >= 0 ? { left: h, right: h + w, top: v, bottom: v } : { left: h + w, right: h, top: v, bottom: v };
  }
  if (kind !== OPEN_V && kind !== OPEN_H && kind !== C('v') && kind !== C('h')) return { left: h, right: h, top: v, bottom: v };
  const w = t.width[i];
  const own: Extent = { left: Math.min(h, h + w), right: Math.max(h, h + w), top: v - t.height[i], bottom: v + t.depth[i] };
  if (kind !== OPEN_H) return own;
  const held = visible.get(i);
  if (held) return held;
  // A horizontal box's material may stick out of its dimensions: take its children in.
  const out = { ...own };
  for (let j = i + 1; j < t.end[i]; j = t.end[j]) {
    if (isBox(t, j) || t.kind[j] === C('v') || t.kind[j] === C('h')) {
      const e = extent(t, j, visible);
      if (e.left < out.left) out.left = e.left;
      if (e.right > out.right) out.right = e.right;
      if (e.top < out.top) out.top = e.top;
      if (e.bottom > out.bottom) out.bottom = e.bottom;
    } else {
      // Other records count by their position only.
      if (t.h[j] < out.left) out.left = t.h[j];
      if (t.h[j] > out.right) out.right = t.h[j];
    }
  }
  visible.set(i, out);
  return out;
}

/** Signed distance along one axis: 0 inside [lo, hi], positive when the extent lies after the point. */
const ordered = (p: number, lo: number, hi: number) => (p < lo ? lo - p : p > hi ? hi - p : 0);
const contains = (e: Extent, x: number, y: number) => x >= e.left && x <= e.right && y >= e.top && y <= e.bottom;

function* children(t: RecordTable, i: number) {
  for (let j = i + 1; j < t.end[i]; j = t.end[j]) yield j;
}

function deepestContainer(t: RecordTable, i: number, x: number, y: number, visible: Map<number, Extent>): number | null {
  if (!hasChildren(t, i)) return null;
  for (const j of children(t, i)) {
    if (isBox(t, j) && contains(extent(t, j, visible), x, y)) {
      const deep = deepestContainer(t, j, x, y, visible);
      if (deep !== null) return deep;
    }
  }
  if (!contains(extent(t, i, visible), x, y)) return null;
  if (t.kind[i] === OPEN_V) {
    let best: number | null = null;
    let bestDistance = Infinity;
    for (const j of children(t, i)) {
      if (!hasChildren(t, j)) continue;
      const e = extent(t, j, visible);
      const d = Math.abs(ordered(x, e.left, e.right)) + Math.abs(ordered(y, e.top, e.bottom));
      if (d < bestDistance) {
        best = j;
        bestDistance = d;
      }
    }
    if (best !== null) return best;
  }
  return i;
}

/** The closest records of a box's content to the point: one found inside, or the nearest on each side. */
function closestIn(t: RecordTable, box: number | null, range: [number, number], vertical: boolean, x: number, y: number, visible: Map<number, Extent>): { record: number; distance: number } | null {
  let before: { record: number; distance: number } | null = null;
  let after: { record: number; distance: number } | null = null;
  const first = box === null ? range[0] : box + 1;
  const last = box === null ? range[1] : t.end[box];
  for (let j = first; j < last; j = t.end[j]) {
    // A position record with its box's own line (where the paragraph ended) marks no word.
    if (t.kind[j] === CURRENT && box !== null && t.line[j] === t.line[box]) continue;
    const e = extent(t, j, visible);
    const d = vertical ? ordered(y, e.top, e.bottom) : ordered(x, e.left, e.right);
    if (d === 0) {
      if (hasChildren(t, j)) return closestIn(t, j, range, t.kind[j] === OPEN_V, x, y, visible) ?? { record: j, distance: 0 };
      return { record: j, distance: 0 };
    }
    if (d > 0) {
      if (!after || d < after.distance) after = { record: j, distance: d };
    } else if (!before || -d < before.distance) before = { record: j, distance: -d };
  }
  const pick = before && (!after || before.distance <= after.distance) ? before : after;
  if (!pick) return null;
  if (hasChildren(t, pick.record)) return closestIn(t, pick.record, range, t.kind[pick.record] === OPEN_V, x, y, visible) ?? pick;
  return pick;
}

export function synctexReverseLookup(index: SyncTexIndex | null, root: string, page: number, x: number, y: number): SourceLocation {
  const range = index?.pages.get(page);
  if (!index || !range || range[1] <= range[0]) return { unmapped: true };
  const t = index.records;
  const hx = toSp(index, x, index.xOffset);
  const vy = toSp(index, y, index.yOffset);
  const visible = new Map<number, Extent>();

  // The smallest horizontal box holding the point (the narrower, then the lower one).
  let container: number | null = null;
  for (let i = range[0]; i < range[1]; i++) {
    if (t.kind[i] !== OPEN_H || !contains(extent(t, i, visible), hx, vy)) continue;
    if (container === null) container = i;
    else {
      const w = Math.abs(t.width[i]);
      const cw = Math.abs(t.width[container]);
      if (w < cw || (w === cw && t.height[i] + t.depth[i] < t.height[container] + t.depth[container])) container = i;
    }
  }
  let found: { record: number; distance: number } | null = null;
  if (container !== null) {
    const deep = deepestContainer(t, container, hx, vy, visible) ?? container;
    found = closestIn(t, deep, range, t.kind[deep] === OPEN_V, hx, vy, visible);
  }
  // Outside every horizontal box: the page's content, as one vertical box.
  if (!found) {
    let top: number | null = null;
    for (let i = range[0]; i < range[1]; i = t.end[i]) {
      if (isBox(t, i) && contains(extent(t, i, visible), hx, vy)) {
        top = deepestContainer(t, i, hx, vy, visible) ?? i;
        break;
      }
    }
    found = top !== null ? closestIn(t, top, range, t.kind[top] === OPEN_V, hx, vy, visible) : closestIn(t, null, range, true, hx, vy, visible);
  }
  const record = found?.record;
  if (record === undefined || !index.inputs.has(t.tag[record])) return nearestByHeight(index, range, x, y, root);
  const relFile = synctexRelativePath(index.inputs.get(t.tag[record]) ?? '', root);
  return relFile == null ? { unmapped: true } : { relFile, line: t.line[record] };
}

// For records whose boxes give no answer (no box of a known input holds anything near the point):
// the nearest leaf record of a known input, by height first, then any box record.
function nearestByHeight(index: SyncTexIndex, range: [number, number], x: number, y: number, root: string): SourceLocation {
  const t = index.records;
  const pick = (leaf: boolean) => {
    let best = -1;
    let bestScore = Infinity;
    for (let i = range[0]; i < range[1]; i++) {
      if (isBox(t, i) === leaf || !index.inputs.has(t.tag[i])) continue;
      const score = Math.abs(toBp(index, t.v[i], index.yOffset) - y) * 1000 + Math.abs(toBp(index, t.h[i], index.xOffset) - x);
      if (score < bestScore) {
        best = i;
        bestScore = score;
      }
    }
    return best;
  };
  let record = pick(true);
  if (record < 0) record = pick(false);
  if (record < 0) return { unmapped: true };
  const relFile = synctexRelativePath(index.inputs.get(t.tag[record]) ?? '', root);
  return relFile == null ? { unmapped: true } : { relFile, line: t.line[record] };
}

// ---- Forward lookup ---------------------------------------------------------------------------

export function synctexForwardLookup(index: SyncTexIndex | null, root: string, relFile: string, line: number): PdfLocation {
  if (!index) return { unmapped: true };
  let tag: number | null = null;
  for (const [t, path] of index.inputs) {
    if (synctexRelativePath(path, root) === relFile) {
      tag = t;
      break;
    }
  }
  if (tag == null) return { unmapped: true };
  const t = index.records;
  if (!index.forward) {
    const forward = new Map<string, number>();
    for (let i = 0; i < t.count; i++) {
      const key = `${t.tag[i]},${t.line[i]}`;
      if (!forward.has(key)) forward.set(key, i);
    }
    index.forward = forward;
  }
  let entry = index.forward.get(`${tag},${line}`);
  if (entry === undefined) {
    let bestDistance = Infinity;
    for (const i of index.forward.values()) {
      if (t.tag[i] !== tag) continue;
      const distance = Math.abs(t.line[i] - line);
      if (distance < bestDistance) {
        bestDistance = distance;
        entry = i;
      }
    }
  }
  if (entry === undefined) return { unmapped: true };
  return {
    page: t.page[entry],
    hBp: toBp(index, t.h[entry], index.xOffset),
    vBp: toBp(index, t.v[entry], index.yOffset),
    wBp: toBp(index, t.width[entry], 0),
    heightBp: toBp(index, t.height[entry], 0),
    depthBp: toBp(index, t.depth[entry], 0),
  };
}
