// The small Markdown subset agent answers are written in, parsed into plain data. Nothing
// here produces markup text: the renderer builds React elements from these records.

export type Block =
  | { kind: 'paragraph'; lines: string[] }
  | { kind: 'code'; lang: string; lines: string[] }
  | { kind: 'rule' }
  | { kind: 'list'; ordered: boolean; start: number; items: string[] };

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'citation'; name: string; raw: string }
  | { kind: 'code'; text: string }
  | { kind: 'bold'; children: Inline[] }
  | { kind: 'italic'; children: Inline[] }
  | { kind: 'link'; text: string; target: string };

const FENCE_OPEN = /^`{3,}\s*[\w+#.-]*\s*$/;
const FENCE_CLOSE = /^`{3,}\s*$/;
const RULE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const ORDERED = /^\s*(\d+)[.)]\s+(.*)$/;
const UNORDERED = /^\s*[-*+]\s+(.*)$/;

type ItemKind = 'ordered' | 'unordered';

function itemOf(line: string): { kind: ItemKind; text: string; start?: number } | null {
  if (RULE.test(line)) return null;
  const o = ORDERED.exec(line);
  if (o) return { kind: 'ordered', text: o[2], start: Number(o[1]) };
  const u = UNORDERED.exec(line);
  if (u) return { kind: 'unordered', text: u[1] };
  return null;
}

const blank = (line: string) => line.trim() === '';

/** Closes a code span or bold run left open at the end of a live answer. */
export function closeLiveMarkup(text: string): string {
  let out = text;
  if ((out.match(/`/g)?.length ?? 0) % 2 === 1) out += '`';
  if ((out.match(/\*\*/g)?.length ?? 0) % 2 === 1) out += '**';
  return out;
}

/**
 * The marks of a live text that closeLiveMarkup counts, kept so that a grown text is counted
 * only where it is new: backticks, and "**" pairs of every run of asterisks before `runAt`
 * (the start of the run the text ends in, which more text may lengthen).
 */
export interface LiveMarks {
  text: string;
  ticks: number;
  pairs: number;
  runAt: number;
}

/** closeLiveMarkup for a text that grows at its end: the closed text and the counts to go on from. */
export function closeLiveMarkupFrom(previous: LiveMarks | null, text: string): { marks: LiveMarks; shown: string } {
  const grown = previous !== null && text.startsWith(previous.text);
  let ticks = grown ? previous.ticks : 0;
  let pairs = grown ? previous.pairs : 0;
  for (let i = grown ? previous.text.length : 0; i < text.length; i++) if (text.charCodeAt(i) === 0x60) ticks++;
  let run = 0;
  let runAt = grown ? previous.runAt : 0;
  // A run of n asterisks holds floor(n / 2) pairs, as a left-to-right match of "**" finds.
  for (let i = runAt; i < text.length; i++) {
    if (text.charCodeAt(i) === 0x2a) {
      if (run === 0) runAt = i;
      run++;
    } else if (run > 0) {
      pairs += run >> 1;
      run = 0;
    }
  }
  if (run === 0) runAt = text.length;
  const open = pairs + (run >> 1);
  const shown = text + (ticks % 2 === 1 ? '`' : '') + (open % 2 === 1 ? '**' : '');
  return { marks: { text, ticks, pairs, runAt }, shown };
}

/** The raw text's lines with the offset each starts at; "\r\n" and a lone "\r" end lines too. */
function splitLines(source: string, base: number): { lines: string[]; starts: number[] } {
  const lines: string[] = [];
  const starts: number[] = [];
  const eol = /\r\n?|\n/g;
  let at = 0;
  for (let m = eol.exec(source); m !== null; m = eol.exec(source)) {
    lines.push(source.slice(at, m.index));
    starts.push(base + at);
    at = m.index + m[0].length;
  }
  lines.push(source.slice(at));
  starts.push(base + at);
  return { lines, starts };
}

/** Blocks of a text and the offset in the text where each begins. */
export interface ParsedBlocks {
  source: string;
  blocks: Block[];
  starts: number[];
}

function parseLines(lines: string[], lineStarts: number[]): { blocks: Block[]; starts: number[] } {
  const blocks: Block[] = [];
  const starts: number[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) {
      i++;
      continue;
    }
    starts.push(lineStarts[i]);
    if (FENCE_OPEN.test(line.trim()) && line.trimStart().startsWith('```')) {
      const lang = line.trim().replace(/^`+/, '').trim();
      const body: string[] = [];
      i++;
      while (i < lines.length && !FENCE_CLOSE.test(lines[i].trim())) body.push(lines[i++]);
      i++;
      blocks.push({ kind: 'code', lang, lines: body });
      continue;
    }
    if (RULE.test(line)) {
      blocks.push({ kind: 'rule' });
      i++;
      continue;
    }
    const first = itemOf(line);
    if (first) {
      const items = [first.text];
      i++;
      while (i < lines.length) {
        const next = lines[i];
        const item = itemOf(next);
        if (item && item.kind === first.kind) {
          items.push(item.text);
          i++;
        } else if (!item && /^\s/.test(next) && !blank(next)) {
          items[items.length - 1] += ` ${next.trim()}`;
          i++;
        } else if (blank(next)) {
          let j = i;
          while (j < lines.length && blank(lines[j])) j++;
          const after = j < lines.length ? itemOf(lines[j]) : null;
          if (after && after.kind === first.kind) i = j;
          else break;
        } else {
          break;
        }
      }
      blocks.push({ kind: 'list', ordered: first.kind === 'ordered', start: first.start ?? 1, items });
      continue;
    }
    const para: string[] = [line];
    i++;
    while (i < lines.length && !blank(lines[i]) && !RULE.test(lines[i]) && !itemOf(lines[i])) para.push(lines[i++]);
    blocks.push({ kind: 'paragraph', lines: para });
  }
  return { blocks, starts };
}

export function parseBlocks(source: string): Block[] {
  const { lines, starts } = splitLines(source, 0);
  return parseLines(lines, starts).blocks;
}

/** The length of the start `a` and `b` have in common. */
function commonStart(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
}

/**
 * The blocks of `source`, reusing an earlier parse of a text that starts the same: every block
 * before the one holding the first change and the one before that stays as it was (the same
 * objects), and only the text from there on is parsed again. For a text that extends the
 * earlier one, as a streaming answer does, that is all but the last two blocks; a final text
 * that differs near its end (white space trimmed) keeps as many. The block before is taken
 * too, since whether a list goes on past blank lines depends on the line the next begins with.
 */
export function extendBlocks(previous: ParsedBlocks | null, source: string): ParsedBlocks {
  let keep = 0;
  if (previous && previous.blocks.length > 2) {
    const same = source.startsWith(previous.source) ? previous.source.length : commonStart(previous.source, source);
    let changed = previous.starts.length - 1;
    while (changed > 0 && previous.starts[changed] > same) changed--;
    keep = Math.max(0, changed - 1);
  }
  const from = keep > 0 && previous ? previous.starts[keep] : 0;
  const { lines, starts: lineStarts } = splitLines(from === 0 ? source : source.slice(from), from);
  // A "\r" that ended the earlier text may now be the first half of a "\r\n": the cut point
  // is always the start of a line, so nothing before it changes.
  const tail = parseLines(lines, lineStarts);
  if (keep === 0 || !previous) return { source, blocks: tail.blocks, starts: tail.starts };
  return { source, blocks: previous.blocks.slice(0, keep).concat(tail.blocks), starts: previous.starts.slice(0, keep).concat(tail.starts) };
}

/** Whether the first block reads as the answer's title (chat answers only). */
export function firstBlockIsTitle(blocks: Block[]): boolean {
  if (blocks.length < 2) return false;
  const first = blocks[0];
  if (first.kind !== 'paragraph' || first.lines.length !== 1) return false;
  const t = first.lines[0].trim();
  return t.length >= 4 && t.length <= 80 && !/[.!?。！？)]$/.test(t);
}

// Longest citation name, link text and link target read as such: a form longer than these is
// taken as plain text. The bounds keep every reading of a "[" local, so a live answer's new
// text changes at most the last few thousand characters' reading (see parseInlineLive).
export const MAX_CITATION_NAME = 200;
export const MAX_LINK_TEXT = 1000;
export const MAX_LINK_TARGET = 2048;
/** The farthest past its "[" that a bracket form's reading looks: a "[" this far before a change reads the same. */
export const BRACKET_REACH = MAX_LINK_TEXT + MAX_LINK_TARGET + 8;

/**
 * Where the two bracket forms end, found in one pass from the right over `text` from `from`
 * on: for every position the next "]", the next "]" or white space, and the next ")" or white
 * space. With these a "[" costs a few look-ups instead of a scan to the end of the text, so
 * parsing stays linear whatever the answer holds (a hostile run of "[^" or "[x" included).
 */
class BracketIndex {
  private readonly close: Int32Array;
  private readonly closeOrSpace: Int32Array;
  private readonly parenOrSpace: Int32Array;

  constructor(
    text: string,
    private readonly from: number,
  ) {
    const n = text.length;
    const size = n - from + 1;
    this.close = new Int32Array(size);
    this.closeOrSpace = new Int32Array(size);
    this.parenOrSpace = new Int32Array(size);
    let close = n;
    let closeOrSpace = n;
    let parenOrSpace = n;
    this.close[size - 1] = this.closeOrSpace[size - 1] = this.parenOrSpace[size - 1] = n;
    for (let i = n - 1; i >= from; i--) {
      const c = text.charCodeAt(i);
      const space = isSpace(c);
      if (c === 0x5d) close = i;
      if (c === 0x5d || space) closeOrSpace = i;
      if (c === 0x29 || space) parenOrSpace = i;
      this.close[i - from] = close;
      this.closeOrSpace[i - from] = closeOrSpace;
      this.parenOrSpace[i - from] = parenOrSpace;
    }
  }

  nextClose(i: number): number {
    return this.close[i - this.from];
  }
  nextCloseOrSpace(i: number): number {
    return this.closeOrSpace[i - this.from];
  }
  nextParenOrSpace(i: number): number {
    return this.parenOrSpace[i - this.from];
  }
}

/** Whether a character code is one that `\s` matches. */
export function isSpace(c: number): boolean {
  return (c >= 0x09 && c <= 0x0d) || c === 0x20 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

/** What a form tried at one position gave: a node and its end, or nothing, and whether more text could change that. */
type Attempt = { node: Inline; end: number } | { node: null; open: boolean };
// Shared: a hostile text fails a try at every other character.
const NONE_OPEN: Attempt = { node: null, open: true };
const NONE_CLOSED: Attempt = { node: null, open: false };
const none = (open: boolean): Attempt => (open ? NONE_OPEN : NONE_CLOSED);

/** "[^name]" at `i`. */
function citationAt(text: string, i: number, index: BracketIndex): Attempt {
  const n = text.length;
  if (i + 1 >= n) return none(true);
  if (text.charCodeAt(i + 1) !== 0x5e) return none(false);
  const from = i + 2;
  if (from >= n) return none(true);
  const stop = index.nextCloseOrSpace(from);
  if (stop - from > MAX_CITATION_NAME) return none(false);
  if (stop >= n) return none(true);
  if (stop === from || text.charCodeAt(stop) !== 0x5d) return none(false);
  return { node: { kind: 'citation', name: text.slice(from, stop), raw: text.slice(i, stop + 1) }, end: stop + 1 };
}

/** "[text](target)" at `i`. */
function linkAt(text: string, i: number, index: BracketIndex): Attempt {
  const n = text.length;
  if (i + 1 >= n) return none(true);
  const close = index.nextClose(i + 1);
  if (close - (i + 1) > MAX_LINK_TEXT) return none(false);
  if (close + 1 >= n) return none(true);
  if (text.charCodeAt(close + 1) !== 0x28) return none(false);
  const from = close + 2;
  if (from >= n) return none(true);
  const stop = index.nextParenOrSpace(from);
  if (stop - from > MAX_LINK_TARGET) return none(false);
  if (stop >= n) return none(true);
  if (stop === from || text.charCodeAt(stop) !== 0x29) return none(false);
  return { node: { kind: 'link', text: text.slice(i + 1, close), target: text.slice(from, stop) }, end: stop + 1 };
}

// The forms that do not start with "[", each with the test of whether a failed try could still
// match once more text comes: each scan ends at its closing mark, and a text holds at most one
// unclosed opening of each that is tried to the end (per line for the italic forms).
const FORMS: Array<{ mark: number; re: RegExp; make: (m: RegExpExecArray) => Inline; open: (text: string, i: number) => boolean }> = [
  { mark: 0x60, re: /`([^`]+)`/y, make: (m) => ({ kind: 'code', text: m[1] }), open: (t, i) => i + 1 >= t.length || (t[i + 1] !== '`' && t.indexOf('`', i + 1) === -1) },
  { mark: 0x2a, re: /\*\*([\s\S]+?)\*\*/y, make: (m) => ({ kind: 'bold', children: parseInline(m[1]) }), open: (t, i) => i + 1 >= t.length || t[i + 1] === '*' },
  { mark: 0x5f, re: /__([\s\S]+?)__/y, make: (m) => ({ kind: 'bold', children: parseInline(m[1]) }), open: (t, i) => i + 1 >= t.length || t[i + 1] === '_' },
  { mark: 0x2a, re: /\*([^*\n]+)\*/y, make: (m) => ({ kind: 'italic', children: parseInline(m[1]) }), open: (t, i) => /^\*[^*\n]*$/.test(t.slice(i, i + 2)) && !/[*\n]/.test(t.slice(i + 1)) },
  { mark: 0x5f, re: /_([^_\n]+)_/y, make: (m) => ({ kind: 'italic', children: parseInline(m[1]) }), open: (t, i) => /^_[^_\n]*$/.test(t.slice(i, i + 2)) && !/[_\n]/.test(t.slice(i + 1)) },
];

const isSpecial = (c: number) => c === 0x5b || c === 0x60 || c === 0x2a || c === 0x5f; // [ ` * _

/** Where a parse can go on from: the position, where its pending plain text began, and the nodes made before. */
interface ResumePoint {
  at: number;
  plainFrom: number;
  count: number;
}

/** Characters between the points a live parse keeps to start again from (see parseInlineLive). */
const CHECKPOINT_CHARS = 1024;

/**
 * Reads `text` from `start` (with plain text pending from `plainFrom`) into `out`. Returns the
 * first point whose reading more text could change (a form opened there that the text ends
 * before closing), or null when no reading depends on what follows. With `checkpoints`, the
 * points the reading passes are added to it about every CHECKPOINT_CHARS characters.
 */
function scan(text: string, start: number, plainFrom: number, out: Inline[], checkpoints?: ResumePoint[]): ResumePoint | null {
  let index: BracketIndex | null = null;
  let resume: ResumePoint | null = null;
  const push = (at: number, node: Inline, end: number) => {
    if (at > plainFrom) out.push({ kind: 'text', text: text.slice(plainFrom, at) });
    out.push(node);
    plainFrom = end;
  };
  let i = start;
  let nextCheckpoint = checkpoints ? start + CHECKPOINT_CHARS : Infinity;
  while (i < text.length) {
    if (i >= nextCheckpoint) {
      checkpoints?.push({ at: i, plainFrom, count: out.length });
      nextCheckpoint = i + CHECKPOINT_CHARS;
    }
    const c = text.charCodeAt(i);
    if (!isSpecial(c)) {
      i++;
      continue;
    }
    let open = false;
    let made: Attempt | null = null;
    if (c === 0x5b) {
      index ??= new BracketIndex(text, start);
      const citation = citationAt(text, i, index);
      if (citation.node) made = citation;
      else {
        open = citation.open;
        const link = linkAt(text, i, index);
        if (link.node) made = link;
        else open ||= link.open;
      }
    } else {
      for (const form of FORMS) {
        if (form.mark !== c) continue;
        form.re.lastIndex = i;
        const m = form.re.exec(text);
        if (m) {
          made = { node: form.make(m), end: i + m[0].length };
          break;
        }
        open ||= form.open(text, i);
      }
    }
    if (made?.node) {
      if (open) resume ??= { at: i, plainFrom, count: out.length };
      push(i, made.node, made.end);
      i = made.end;
      continue;
    }
    if (open) resume ??= { at: i, plainFrom, count: out.length };
    i++;
  }
  if (text.length > plainFrom) out.push({ kind: 'text', text: text.slice(plainFrom) });
  return resume;
}

/** The inline forms of one block's text, left to right, in time linear in its length. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  scan(text, 0, 0, out);
  return out;
}

/** A live text's reading, kept to read the text again once it has grown. */
export interface LiveInline {
  text: string;
  nodes: Inline[];
  resume: ResumePoint;
  /** Points of the reading, in order, that a later reading may start again from. */
  checkpoints: ResumePoint[];
}

const START: ResumePoint = { at: 0, plainFrom: 0, count: 0 };

/** The last of `points` at or before `limit`, or the start. */
function lastPointBefore(points: ResumePoint[], limit: number): ResumePoint {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid].at <= limit) lo = mid + 1;
    else hi = mid;
  }
  return lo > 0 ? points[lo - 1] : START;
}

/**
 * The inline forms of a text that grows at its end. When `text` extends the text of `previous`,
 * only what follows the first point whose reading could change is read again: with the bounded
 * bracket forms that is the last few thousand characters at most, unless a bold run or code
 * span opened earlier is still unclosed. `shown` is what to display (the text with its open
 * markup closed, which extends `text`'s reading the same way).
 *
 * A `text` that does not extend the earlier one but whose reading before `sameBefore` cannot
 * differ from the earlier reading (the caller knows why) is read again from the last kept
 * point at or before both that position and the earlier first changeable point.
 */
export function parseInlineLive(previous: LiveInline | null, text: string, shown: string = text, sameBefore = 0): { live: LiveInline; nodes: Inline[] } {
  let from = START;
  if (previous && text.startsWith(previous.text)) from = previous.resume;
  else if (previous && sameBefore > 0) from = lastPointBefore(previous.checkpoints, Math.min(previous.resume.at, sameBefore));
  const head = previous && from.count > 0 ? previous.nodes.slice(0, from.count) : [];
  const out = head.slice();
  const checkpoints = previous && from !== START ? previous.checkpoints.filter((p) => p.at <= from.at) : [];
  const point = scan(text, from.at, from.plainFrom, out, checkpoints);
  // With nothing open, a later parse goes on where this one's trailing plain text began.
  const last = out[out.length - 1];
  const endsPlain = out.length > head.length && last?.kind === 'text';
  const plainStart = endsPlain ? text.length - last.text.length : text.length;
  const resume = point ?? { at: plainStart, plainFrom: plainStart, count: endsPlain ? out.length - 1 : out.length };
  const live: LiveInline = { text, nodes: out, resume, checkpoints };
  if (shown === text) return { live, nodes: out };
  const display = head.slice();
  scan(shown, from.at, from.plainFrom, display);
  return { live, nodes: display };
}

/** The names of every "[^name]" marker of a text, in order, found in linear time. */
export function citationMarkerNames(text: string): string[] {
  const names: string[] = [];
  let index: BracketIndex | null = null;
  for (let i = text.indexOf('[^'); i !== -1; ) {
    index ??= new BracketIndex(text, 0);
    const citation = citationAt(text, i, index);
    if (citation.node?.kind === 'citation') names.push(citation.node.name);
    i = text.indexOf('[^', citation.node ? citation.end : i + 1);
  }
  return names;
}
