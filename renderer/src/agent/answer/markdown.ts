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

export function parseBlocks(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) {
      i++;
      continue;
    }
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
  return blocks;
}

/** Whether the first block reads as the answer's title (chat answers only). */
export function firstBlockIsTitle(blocks: Block[]): boolean {
  if (blocks.length < 2) return false;
  const first = blocks[0];
  if (first.kind !== 'paragraph' || first.lines.length !== 1) return false;
  const t = first.lines[0].trim();
  return t.length >= 4 && t.length <= 80 && !/[.!?。！？)]$/.test(t);
}

const FORMS: Array<{ re: RegExp; make: (m: RegExpExecArray) => Inline }> = [
  { re: /\[\^([^\]\s]+)\]/y, make: (m) => ({ kind: 'citation', name: m[1], raw: m[0] }) },
  { re: /`([^`]+)`/y, make: (m) => ({ kind: 'code', text: m[1] }) },
  { re: /\*\*([\s\S]+?)\*\*/y, make: (m) => ({ kind: 'bold', children: parseInline(m[1]) }) },
  { re: /__([\s\S]+?)__/y, make: (m) => ({ kind: 'bold', children: parseInline(m[1]) }) },
  { re: /\*([^*\n]+)\*/y, make: (m) => ({ kind: 'italic', children: parseInline(m[1]) }) },
  { re: /_([^_\n]+)_/y, make: (m) => ({ kind: 'italic', children: parseInline(m[1]) }) },
  { re: /\[([^\]]*)\]\(([^)\s]+)\)/y, make: (m) => ({ kind: 'link', text: m[1], target: m[2] }) },
];

const SPECIAL = /[[`*_]/g;

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let i = 0;
  while (i < text.length) {
    SPECIAL.lastIndex = i;
    const hit = SPECIAL.exec(text);
    if (!hit) {
      plain += text.slice(i);
      break;
    }
    plain += text.slice(i, hit.index);
    i = hit.index;
    let matched = false;
    for (const form of FORMS) {
      form.re.lastIndex = i;
      const m = form.re.exec(text);
      if (m) {
        if (plain) out.push({ kind: 'text', text: plain });
        plain = '';
        out.push(form.make(m));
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
