// Turns a page's text items into searchable text with a map back to the items, locates snippets
// and find queries in it, and snaps rough rectangles to the text lines. Everything is in page
// points at scale 1, measured from the page box's corner (not the PDF's coordinate origin).
import type { PdfRect } from '../target';
import { toTopLeft } from '../viewer/rects';

/** A run of text on a page: `transform[4]`, `transform[5]` are the baseline start, y upward. */
export interface TextItem {
  str: string;
  transform: number[];
  width: number;
  height: number;
}

export interface ItemRect {
  l: number;
  t: number;
  r: number;
  b: number;
  baseline: number;
}

export interface PageText {
  text: string;
  /** For every character of `text`, the index of the item it came from. */
  runOf: number[];
}

export const LINE_TOLERANCE = 3;
export const SNAP_TOLERANCE = 2;
export const MIN_SNIPPET_LENGTH = 6;
export const MIN_WORD_LENGTH = 3;
export const WORD_SHARE = 0.85;

const SOFT_HYPHEN = /\u00ad/g;
const isSpace = (ch: string) => /\s/.test(ch);
const LOWER_ASCII = Array.from({ length: 26 }, (_, i) => String.fromCharCode(97 + i));

export function normalizeSearchText(text: string): string {
  return text.replace(SOFT_HYPHEN, '').toLowerCase().replace(/\s+/g, ' ').trim();
}

/**
 * The renderer's items reduced to what location needs; items without text or position are dropped.
 * Given a page's scale-1 viewport, each item's baseline start is moved into page-box coordinates
 * (y still upward from the box's bottom).
 */
export function toTextItems(raw: readonly unknown[], viewport?: { height: number; transform: number[] }): TextItem[] {
  const out: TextItem[] = [];
  for (const value of raw) {
    const item = value as Partial<TextItem> | null;
    if (!item || typeof item.str !== 'string' || !Array.isArray(item.transform)) continue;
    let transform = item.transform;
    if (viewport) {
      const [a, b, c, d, e, f] = viewport.transform;
      const [x, y] = [transform[4], transform[5]];
      transform = [transform[0], transform[1], transform[2], transform[3], a * x + c * y + e, viewport.height - (b * x + d * y + f)];
    }
    out.push({ str: item.str, transform, width: Number(item.width) || 0, height: Number(item.height) || 0 });
  }
  return out;
}

/** The item's rectangle on a page `pageHeight` points high; none for a blank item. */
export function itemRect(item: TextItem, pageHeight: number): ItemRect | null {
  if (item.str.trim() === '') return null;
  const x = item.transform[4];
  const y = item.transform[5];
  return { l: x, r: x + item.width, t: pageHeight - (y + item.height), b: pageHeight - y, baseline: y };
}

export function buildPageText(items: readonly TextItem[]): PageText {
  // Characters gathered and joined once: a string grown one character at a time is kept as a
  // chain of pieces by some engines, many times its size.
  const chars: string[] = [];
  const runOf: number[] = [];
  const endsInSpace = () => chars.length > 0 && chars[chars.length - 1] === ' ';
  // White space is one space, never at the start nor after another.
  const space = (index: number) => {
    if (chars.length > 0 && !endsInSpace()) {
      chars.push(' ');
      runOf.push(index);
    }
  };
  items.forEach((item, index) => {
    const str = item.str.replace(SOFT_HYPHEN, '');
    if (str === '') return;
    if (chars.length > 0 && !endsInSpace()) {
      const last = chars[chars.length - 1];
      if (last === '-' || last === '\u2010') {
        // A word hyphenated across items (a line end) is joined.
        chars.pop();
        runOf.pop();
      } else if (!isSpace(str[0])) {
        chars.push(' ');
        runOf.push(index);
      }
    }
    for (let k = 0; k < str.length; k++) {
      // Plain ASCII, most of any document, is taken without a regular expression or a
      // lower-casing call per character: a long document has millions of them.
      const code = str.charCodeAt(k);
      if (code < 0x80) {
        if (code === 32 || (code >= 9 && code <= 13)) {
          space(index);
          continue;
        }
        chars.push(code >= 65 && code <= 90 ? LOWER_ASCII[code - 65] : str[k]);
        runOf.push(index);
        continue;
      }
      // A surrogate pair is one character.
      const pair = code >= 0xd800 && code <= 0xdbff && (str.charCodeAt(k + 1) & 0xfc00) === 0xdc00;
      const ch = pair ? str.slice(k, k + 2) : str[k];
      k += ch.length - 1;
      if (isSpace(ch)) {
        space(index);
        continue;
      }
      // A character whose lower case is longer gets one entry per code unit. No array per
      // character: a find over a long document goes through millions of them, and what it
      // leaves for the collector stays in the web process as its resident size.
      const lower = ch.toLowerCase();
      for (let j = 0; j < lower.length; j++) {
        chars.push(lower[j]);
        runOf.push(index);
      }
    }
  });
  return { text: chars.join(''), runOf };
}

export function mergeRectsIntoLines(rects: readonly ItemRect[]): PdfRect[] {
  if (rects.length === 0) return [];
  const sorted = [...rects].sort((a, b) => b.baseline - a.baseline);
  const lines: ItemRect[][] = [];
  for (const rect of sorted) {
    const line = lines[lines.length - 1];
    if (line && Math.abs(line[0].baseline - rect.baseline) <= LINE_TOLERANCE) line.push(rect);
    else lines.push([rect]);
  }
  return lines.map((line) => ({
    l: Math.min(...line.map((r) => r.l)),
    t: Math.min(...line.map((r) => r.t)),
    r: Math.max(...line.map((r) => r.r)),
    b: Math.max(...line.map((r) => r.b)),
    coord_origin: 'TOPLEFT',
  }));
}

export function snapRectsToText(items: readonly TextItem[], rough: PdfRect[], pageHeight: number): PdfRect[] {
  return snapToText(fromItems(items, pageHeight), rough);
}

function snapToText(page: PreparedText, rough: PdfRect[]): PdfRect[] {
  if (rough.length === 0) return rough;
  const areas = rough.map((r) => toTopLeft(r, page.pageHeight));
  const inside = (x: number, y: number) =>
    areas.some((a) => x >= a.l - SNAP_TOLERANCE && x <= a.r + SNAP_TOLERANCE && y >= a.t - SNAP_TOLERANCE && y <= a.b + SNAP_TOLERANCE);
  const kept: ItemRect[] = [];
  for (let i = 0; i < itemCount(page); i++) {
    const rect = rectAt(page, i);
    if (rect && inside((rect.l + rect.r) / 2, (rect.t + rect.b) / 2)) kept.push(rect);
  }
  return kept.length === 0 ? rough : mergeRectsIntoLines(kept);
}

/** Distinct item indices of the characters `from` (inclusive) to `to` (exclusive), in order. */
function itemsOfRange(runOf: ArrayLike<number>, from: number, to: number, into: number[] = []): number[] {
  for (let i = from; i < to; i++) {
    const item = runOf[i];
    if (!into.includes(item)) into.push(item);
  }
  return into;
}

function rectsOfItems(indices: readonly number[], rectOf: (index: number) => ItemRect | null): PdfRect[] {
  const rects: ItemRect[] = [];
  for (const index of indices) {
    const rect = rectOf(index);
    if (rect) rects.push(rect);
  }
  return mergeRectsIntoLines(rects);
}

export function locateSnippet(items: readonly TextItem[], snippet: string, pageHeight: number): { rects: PdfRect[]; exact: boolean } | null {
  return locateInText(fromItems(items, pageHeight), snippet);
}

/** A snippet's lines in a page's prepared text, and whether it was found word for word. */
export function locateInText(page: PreparedText, snippet: string): { rects: PdfRect[]; exact: boolean } | null {
  const s = normalizeSearchText(snippet);
  if (s.length < MIN_SNIPPET_LENGTH) return null;
  const { text, runOf } = page;
  let indices: number[];
  let exact: boolean;
  const at = text.indexOf(s);
  if (at >= 0) {
    indices = itemsOfRange(runOf, at, at + s.length);
    exact = true;
  } else {
    const words = s.split(' ').filter((w) => w.length >= MIN_WORD_LENGTH);
    if (words.length < 2) return null;
    const anchor = words.reduce((best, w) => (w.length > best.length ? w : best));
    const i = text.indexOf(anchor);
    if (i < 0) return null;
    const start = Math.max(0, i - s.length);
    const end = Math.min(text.length, i + s.length);
    const window = text.slice(start, end);
    const found = words.filter((w) => window.includes(w)).length;
    if (found / words.length < WORD_SHARE) return null;
    indices = [];
    for (const word of words) {
      const j = text.indexOf(word, start);
      if (j >= 0 && j < end) itemsOfRange(runOf, j, j + word.length, indices);
    }
    exact = false;
  }
  if (indices.length === 0) return null;
  const rects = rectsOfItems(indices, (index) => rectAt(page, index));
  return rects.length === 0 ? null : { rects, exact };
}

/**
 * The part of an item's rectangle under the characters `from` to `to` (exclusive) of the page
 * text, taken in proportion to the item's characters: an item is often a whole line, and a word
 * found in it is marked alone. The space joining the item to the one before is not the item's.
 */
function partOfItem(page: PreparedText, index: number, from: number, to: number): ItemRect | null {
  const rect = rectAt(page, index);
  if (!rect) return null;
  const { runOf, text } = page;
  let start = from;
  while (start < to && runOf[start] !== index) start++;
  while (start > 0 && runOf[start - 1] === index) start--;
  if (text[start] === ' ') start++;
  let end = start;
  while (end < runOf.length && runOf[end] === index) end++;
  const count = end - start;
  if (count <= 0) return rect;
  const width = rect.r - rect.l;
  const l = rect.l + (width * Math.max(0, from - start)) / count;
  const r = rect.l + (width * Math.min(count, to - start)) / count;
  return { ...rect, l, r };
}

/** Every non-overlapping occurrence of an already normalised query, as line rectangles. */
export function matchesInText(page: PreparedText, q: string): PdfRect[][] {
  const matches: PdfRect[][] = [];
  if (q === '') return matches;
  for (let at = page.text.indexOf(q); at >= 0; at = page.text.indexOf(q, at + q.length)) {
    const end = at + q.length;
    const rects = rectsOfItems(itemsOfRange(page.runOf, at, end), (index) => partOfItem(page, index, at, end));
    if (rects.length > 0) matches.push(rects);
  }
  return matches;
}

// ---- pages of the renderer ----

/** What location needs of a renderer page. */
export interface TextPage {
  rotate: number;
  getViewport(options: { scale: number }): { height: number; transform: number[] };
  getTextContent(): Promise<{ items: readonly unknown[] }>;
}

/**
 * A page's text and its items' rectangles in page-box coordinates, kept for every page a find
 * read: in typed arrays, as a long document's pages together hold millions of entries.
 */
export interface PreparedText {
  text: string;
  /** For every character of `text`, the index of the item it came from (16 bits where they fit). */
  runOf: Uint16Array | Uint32Array;
  pageHeight: number;
  /** Five numbers per item (left, top, right, bottom, baseline); NaN for an item without a rectangle. */
  rects: Float64Array;
}

const RECT_FIELDS = 5;

function fromItems(items: readonly TextItem[], pageHeight: number): PreparedText {
  const { text, runOf } = buildPageText(items);
  const rects = new Float64Array(items.length * RECT_FIELDS);
  items.forEach((item, i) => {
    const r = itemRect(item, pageHeight);
    const at = i * RECT_FIELDS;
    if (!r) {
      rects.fill(NaN, at, at + RECT_FIELDS);
      return;
    }
    rects[at] = r.l;
    rects[at + 1] = r.t;
    rects[at + 2] = r.r;
    rects[at + 3] = r.b;
    rects[at + 4] = r.baseline;
  });
  return { text, runOf: items.length <= 0x10000 ? Uint16Array.from(runOf) : Uint32Array.from(runOf), pageHeight, rects };
}

const itemCount = (page: PreparedText) => page.rects.length / RECT_FIELDS;

function rectAt(page: PreparedText, index: number): ItemRect | null {
  const at = index * RECT_FIELDS;
  const l = page.rects[at];
  if (Number.isNaN(l)) return null;
  return { l, t: page.rects[at + 1], r: page.rects[at + 2], b: page.rects[at + 3], baseline: page.rects[at + 4] };
}

export const isRotated = (page: TextPage) => page.rotate % 360 !== 0;

// One reading of each page's text, kept while the page object lives or until the reader's idle
// release: a repeated find reads nothing from the renderer.
const prepared = new WeakMap<TextPage, Promise<PreparedText>>();

/** Forgets the text read from these pages (tens of megabytes for a long document); the next find reads it again. */
export function forgetText(pages: Iterable<TextPage>): void {
  for (const page of pages) prepared.delete(page);
}

// A find over a long document reads for many seconds without the view moving: that is not idle.
let readsRunning = 0;
let lastRead = -Infinity;

/** How long no page text has been read (0 while a read runs), in ms of `performance.now()`. */
function textQuietFor(now = performance.now()): number {
  return readsRunning > 0 ? 0 : Math.max(0, now - lastRead);
}

/**
 * Runs `action` after `ms` in which no page text was read, at the earliest `ms` from now. Returns
 * the cancel.
 */
export function afterTextQuiet(ms: number, action: () => void): () => void {
  let timer: ReturnType<typeof setTimeout>;
  const check = () => {
    const quiet = textQuietFor();
    if (quiet < ms) timer = setTimeout(check, ms - quiet);
    else action();
  };
  timer = setTimeout(check, ms);
  return () => clearTimeout(timer);
}

/**
 * The page's text items moved into page-box coordinates: a page whose MediaBox or CropBox does
 * not start at 0,0 has its items shifted through the scale-1 viewport (unrotated pages only).
 */
export function prepareText(page: TextPage): Promise<PreparedText> {
  let entry = prepared.get(page);
  if (!entry) {
    readsRunning += 1;
    entry = (async () => {
      const viewport = page.getViewport({ scale: 1 });
      const content = await page.getTextContent();
      // Only the text and rectangles are kept; the items go.
      return fromItems(toTextItems(content.items, viewport), viewport.height);
    })();
    void entry
      .catch(() => prepared.delete(page))
      .finally(() => {
        readsRunning -= 1;
        lastRead = performance.now();
      });
    prepared.set(page, entry);
  }
  return entry;
}

/** The target highlight of one page: the snippet's lines, else the rough rectangles snapped to text. */
export async function refineHighlight(page: TextPage, rough: PdfRect[], snippet?: string | null): Promise<PdfRect[]> {
  try {
    if (isRotated(page)) return rough;
    const prepared = await prepareText(page);
    if (snippet && snippet.trim() !== '') {
      const located = locateInText(prepared, snippet);
      if (located) return located.rects;
    }
    return snapToText(prepared, rough);
  } catch (e) {
    // The rough rectangles still show the place; the failure is not the user's to act on.
    console.error('reader: could not read the page text to refine a highlight', e);
    return rough;
  }
}

/** Every match of `query` on the page, each a list of line rectangles; rejects when the page text cannot be read. */
export async function findTextMatches(page: TextPage, query: string): Promise<PdfRect[][]> {
  const q = normalizeSearchText(query);
  if (q === '') return [];
  if (isRotated(page)) return [];
  return matchesInText(await prepareText(page), q);
}
