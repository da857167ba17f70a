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

/**
 * The blocks of `source`, reusing an earlier parse of a text it extends: every block before the
 * last two stays as it was (the same objects), and only the text from the start of the
 * second-to-last block on is parsed again. The block before the last is taken too, since
 * whether a list goes on past blank lines depends on the line the last block begins with.
 */
export function extendBlocks(previous: ParsedBlocks | null, source: string): ParsedBlocks {
  let keep = 0;
  if (previous && source.length >= previous.source.length && source.startsWith(previous.source)) keep = Math.max(0, previous.blocks.length - 2);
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

/**
 * Where the two bracket forms end, found in one pass from the right: for every position the
 * next "]", the next "]" or white space, and the next ")" or white space. With these a failed
 * "[" costs a few look-ups instead of a scan to the end of the text, so parsing stays linear
 * whatever the answer holds (a hostile run of "[^" or "[x" included).
 */
class BracketIndex {
  readonly close: Int32Array;
  readonly closeOrSpace: Int32Array;
  readonly parenOrSpace: Int32Array;

  constructor(text: string) {
    const n = text.length;
    this.close = new Int32Array(n + 1);
    this.closeOrSpace = new Int32Array(n + 1);
    this.parenOrSpace = new Int32Array(n + 1);
    let close = n;
    let closeOrSpace = n;
    let parenOrSpace = n;
    this.close[n] = this.closeOrSpace[n] = this.parenOrSpace[n] = n;
    for (let i = n - 1; i >= 0; i--) {
      const c = text.charCodeAt(i);
      const space = isSpace(c);
      if (c === 0x5d) close = i;
      if (c === 0x5d || space) closeOrSpace = i;
      if (c === 0x29 || space) parenOrSpace = i;
      this.close[i] = close;
      this.closeOrSpace[i] = closeOrSpace;
      this.parenOrSpace[i] = parenOrSpace;
    }
  }
}

// The characters `\s` matches.
function isSpace(c: number): boolean {
  return (c >= 0x09 && c <= 0x0d) || c === 0x20 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

/** "[^name]" at `i`: the name and the end, or null. */
function citationAt(text: string, i: number, index: BracketIndex): { name: string; end: number } | null {
  if (text.charCodeAt(i + 1) !== 0x5e) return null;
  const stop = index.closeOrSpace[Math.min(i + 2, text.length)];
  if (stop === i + 2 || stop >= text.length || text.charCodeAt(stop) !== 0x5d) return null;
  return { name: text.slice(i + 2, stop), end: stop + 1 };
}

/** "[text](target)" at `i`: its parts and the end, or null. */
function linkAt(text: string, i: number, index: BracketIndex): { text: string; target: string; end: number } | null {
  const close = index.close[i + 1];
  if (close >= text.length || text.charCodeAt(close + 1) !== 0x28) return null;
  const from = close + 2;
  const stop = index.parenOrSpace[Math.min(from, text.length)];
  if (stop === from || stop >= text.length || text.charCodeAt(stop) !== 0x29) return null;
  return { text: text.slice(i + 1, close), target: text.slice(from, stop), end: stop + 1 };
}

// The forms that do not start with "[": each scan ends at its closing mark, and a text can hold
// at most one unclosed opening of each that is tried to the end.
const FORMS: Array<{ re: RegExp; make: (m: RegExpExecArray) => Inline }> = [
  { re: /`([^`]+)`/y, make: (m) => ({ kind: 'code', text: m[1] }) },
  { re: /\*\*([\s\S]+?)\*\*/y, make: (m) => ({ kind: 'bold', children: parseInline(m[1]) }) },
  { re: /__([\s\S]+?)__/y, make: (m) => ({ kind: 'bold', children: parseInline(m[1]) }) },
  { re: /\*([^*\n]+)\*/y, make: (m) => ({ kind: 'italic', children: parseInline(m[1]) }) },
  { re: /_([^_\n]+)_/y, make: (m) => ({ kind: 'italic', children: parseInline(m[1]) }) },
];

const SPECIAL = /[[`*_]/g;

/** The inline forms of one block's text, left to right, in time linear in its length. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let index: BracketIndex | null = null;
  let i = 0;
  const push = (node: Inline) => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
    out.push(node);
  };
  while (i < text.length) {
    SPECIAL.lastIndex = i;
    const hit = SPECIAL.exec(text);
    if (!hit) {
      plain += text.slice(i);
      break;
    }
    plain += text.slice(i, hit.index);
    i = hit.index;
    if (text[i] === '[') {
      index ??= new BracketIndex(text);
      const citation = citationAt(text, i, index);
      if (citation) {
        push({ kind: 'citation', name: citation.name, raw: text.slice(i, citation.end) });
        i = citation.end;
        continue;
      }
      const link = linkAt(text, i, index);
      if (link) {
        push({ kind: 'link', text: link.text, target: link.target });
        i = link.end;
        continue;
      }
      plain += '[';
      i++;
      continue;
    }
    let matched = false;
    for (const form of FORMS) {
      form.re.lastIndex = i;
      const m = form.re.exec(text);
      if (m) {
        push(form.make(m));
        i += m[0].length;
        matched = true;
        break;
      }
    }
    if (!matched) {
      plain += text[i];
      i++;
    }
  }
  if (plain) out.push({ kind: 'text', text: plain });
  return out;
}

/** The names of every "[^name]" marker of a text, in order, found in linear time. */
export function citationMarkerNames(text: string): string[] {
  const names: string[] = [];
  let index: BracketIndex | null = null;
  for (let i = text.indexOf('[^'); i !== -1; ) {
    index ??= new BracketIndex(text);
    const citation = citationAt(text, i, index);
    if (citation) names.push(citation.name);
    i = text.indexOf('[^', citation ? citation.end : i + 1);
  }
  return names;
}
