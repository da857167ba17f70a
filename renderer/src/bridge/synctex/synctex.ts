// SyncTeX: the map between places in the compiled PDF and source lines, read from the
// gzip-compressed file the compiler writes beside the PDF.
import { base64ToBytes } from '../base64';
import { invokeHost } from '../host';

export const SYNCTEX_SP_PER_BP = (65536 * 72.27) / 72;
export const SYNCTEX_CACHE_SIZE = 3;

export interface SyncTexRecord {
  tag: number;
  line: number;
  h: number;
  v: number;
  width: number;
  height: number;
  depth: number;
  leaf: boolean;
}

export interface SyncTexIndex {
  version: number;
  unit: number;
  magnification: number;
  xOffset: number;
  yOffset: number;
  inputs: Map<number, string>;
  pages: Map<number, SyncTexRecord[]>;
  forward: Map<string, { record: SyncTexRecord; page: number }>;
}

export type SourceLocation = { relFile: string; line: number } | { unmapped: true };
export type PdfLocation = { page: number; hBp: number; vBp: number; wBp: number; heightBp: number; depthBp: number } | { unmapped: true };

const RECORD_KINDS = new Set(['[', '(', 'v', 'h', 'k', 'g', 'x', '$', 'f']);
const INTEGER = /^-?\d+$/;

function numberAfter(line: string, prefix: string): number {
  const text = line.slice(prefix.length).trim();
  return text === '' ? NaN : Number(text);
}

export function parseSyncTex(text: string): SyncTexIndex | null {
  const index: SyncTexIndex = {
    version: 1,
    unit: 1,
    magnification: 1000,
    xOffset: 0,
    yOffset: 0,
    inputs: new Map(),
    pages: new Map(),
    forward: new Map(),
  };
  let page = 0;
  let records: SyncTexRecord[] | null = null;
  let previousV = 0;
  let complete = false;

  for (const line of text.split('\n')) {
    if (line === '') continue;
    if (line.startsWith('Input:')) {
      const m = /^(\d+):(.+)$/.exec(line.slice('Input:'.length));
      if (m) index.inputs.set(Number(m[1]), m[2]);
    } else if (line.startsWith('SyncTeX Version:')) {
      index.version = numberAfter(line, 'SyncTeX Version:') || 1;
    } else if (line.startsWith('Magnification:')) {
      index.magnification = numberAfter(line, 'Magnification:') || 1000;
    } else if (line.startsWith('Unit:')) {
      index.unit = numberAfter(line, 'Unit:') || 1;
    } else if (line.startsWith('X Offset:')) {
      index.xOffset = numberAfter(line, 'X Offset:') || 0;
    } else if (line.startsWith('Y Offset:')) {
      index.yOffset = numberAfter(line, 'Y Offset:') || 0;
    } else if (line.startsWith('Postamble:')) {
      complete = true;
    } else if (line[0] === '{') {
      page = Number.parseInt(line.slice(1), 10) || 0;
      records = [];
      index.pages.set(page, records);
      previousV = 0;
    } else if (line[0] === '}') {
      records = null;
    } else if (RECORD_KINDS.has(line[0])) {
      const record = parseRecord(line, previousV);
      if (!record) continue;
      previousV = record.v;
      records?.push(record);
      const key = `${record.tag},${record.line}`;
      if (!index.forward.has(key)) index.forward.set(key, { record, page });
    }
  }
  return complete ? index : null;
}

function parseRecord(line: string, previousV: number): SyncTexRecord | null {
  const kind = line[0];
  const rest = line.slice(1);
  const colon = rest.indexOf(':');
  if (colon < 0) return null;
  const left = rest.slice(0, colon);
  const comma = left.indexOf(',');
  if (comma < 0) return null;
  const tagText = left.slice(0, comma);
  const lineText = left.slice(comma + 1).split(',')[0];
  if (!INTEGER.test(tagText) || !INTEGER.test(lineText)) return null;

  const right = rest.slice(colon + 1);
  const dimsAt = right.indexOf(':');
  const position = dimsAt < 0 ? right : right.slice(0, dimsAt);
  const dims = dimsAt < 0 ? null : right.slice(dimsAt + 1);
  const pc = position.indexOf(',');
  if (pc < 0) return null;
  const h = Number(position.slice(0, pc));
  const vText = position.slice(pc + 1);
  const v = vText === '=' || vText === '' ? previousV : Number(vText);
  if (position.slice(0, pc).trim() === '' || !Number.isFinite(h) || !Number.isFinite(v)) return null;

  let width = 0;
  let height = 0;
  let depth = 0;
  if (dims != null) {
    const parts = dims.split(',');
    const num = (t: string | undefined) => {
      const n = Number(t);
      return t === undefined || t.trim() === '' || !Number.isFinite(n) ? 0 : n;
    };
    width = num(parts[0]);
    if (parts.length >= 3) {
      height = num(parts[1]);
      depth = num(parts[2]);
    }
  }
  return { tag: Number(tagText), line: Number(lineText), h, v, width, height, depth, leaf: kind !== '[' && kind !== '(' };
}

const toBp = (index: SyncTexIndex, value: number, offset: number) =>
  ((value * index.unit * index.magnification) / 1000 + offset) / SYNCTEX_SP_PER_BP;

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

export function synctexReverseLookup(index: SyncTexIndex | null, root: string, page: number, x: number, y: number): SourceLocation {
  const records = index?.pages.get(page);
  if (!index || !records || records.length === 0) return { unmapped: true };
  const pick = (leaf: boolean) => {
    let best: SyncTexRecord | null = null;
    let bestScore = Infinity;
    for (const record of records) {
      if (record.leaf !== leaf || !index.inputs.has(record.tag)) continue;
      const score = Math.abs(toBp(index, record.v, index.yOffset) - y) * 1000 + Math.abs(toBp(index, record.h, index.xOffset) - x);
      if (score < bestScore) {
        best = record;
        bestScore = score;
      }
    }
    return best;
  };
  const record = pick(true) ?? pick(false);
  if (!record) return { unmapped: true };
  const relFile = synctexRelativePath(index.inputs.get(record.tag) ?? '', root);
  return relFile == null ? { unmapped: true } : { relFile, line: record.line };
}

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
  let entry = index.forward.get(`${tag},${line}`);
  if (!entry) {
    let bestDistance = Infinity;
    for (const candidate of index.forward.values()) {
      if (candidate.record.tag !== tag) continue;
      const distance = Math.abs(candidate.record.line - line);
      if (distance < bestDistance) {
        bestDistance = distance;
        entry = candidate;
      }
    }
  }
  if (!entry) return { unmapped: true };
  const { record, page } = entry;
  return {
    page,
    hBp: toBp(index, record.h, index.xOffset),
    vBp: toBp(index, record.v, index.yOffset),
    wBp: toBp(index, record.width, 0),
    heightBp: toBp(index, record.height, 0),
    depthBp: toBp(index, record.depth, 0),
  };
}

export interface SynctexFile {
  mtimeMs: number;
  gzBase64: string;
}

/** Decompresses and parses a SyncTeX reply; any failure gives null. */
export async function decodeSyncTex(file: SynctexFile): Promise<SyncTexIndex | null> {
  try {
    const stream = new Blob([base64ToBytes(file.gzBase64)]).stream().pipeThrough(new DecompressionStream('gzip'));
    const text = await new Response(stream).text();
    return parseSyncTex(text);
  } catch {
    return null;
  }
}

// Least recently used first; shared by every workspace for the page's life.
const cache = new Map<string, { mtimeMs: number; index: SyncTexIndex | null }>();

export async function loadSyncTexIndex(root: string, relPath: string): Promise<SyncTexIndex | null> {
  const file = await invokeHost<SynctexFile | null>('project_read_synctex', { root, relPath });
  if (file == null) return null;
  const key = `${root}\u0000${relPath}`;
  const held = cache.get(key);
  if (held && held.mtimeMs === file.mtimeMs) {
    cache.delete(key);
    cache.set(key, held);
    return held.index;
  }
  const index = await decodeSyncTex(file);
  cache.delete(key);
  while (cache.size >= SYNCTEX_CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  cache.set(key, { mtimeMs: file.mtimeMs, index });
  return index;
}

/** For tests: the cached keys, least recently used first. */
export const synctexCacheKeys = () => [...cache.keys()];

/** Maps a point on a page of the compiled `relPath` (big points from the page's top-left) to a source line. */
export async function synctexReverse(root: string, relPath: string, page: number, x: number, y: number): Promise<SourceLocation> {
  return synctexReverseLookup(await loadSyncTexIndex(root, relPath), root, page, x, y);
}

/** Maps a source line to its place in the compiled `relPath`. */
export async function synctexForward(root: string, relPath: string, relFile: string, line: number): Promise<PdfLocation> {
  return synctexForwardLookup(await loadSyncTexIndex(root, relPath), root, relFile, line);
}
