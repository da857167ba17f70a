// The two lookups between places in the PDF and source lines, over a read SyncTeX index.
import { C, OPEN_H, OPEN_V, type PdfLocation, type RecordTable, type SourceLocation, type SyncTexIndex, SYNCTEX_SP_PER_BP } from './records';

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
