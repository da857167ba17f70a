// The manuscript as one text: the main TeX file with its \input, \include and \subfile
// targets spliced in place, and the heading outline. Plain line scans.
import { lineOfOffset, lineStartOffset } from './lines';

export interface ManuscriptSegment {
  path: string;
  virtualStart: number;
  virtualEnd: number;
  sourceStart: number;
  sourceEnd: number;
}

export interface AssembledManuscript {
  text: string;
  segments: ManuscriptSegment[];
}

/**
 * The line of a file the caret is on while the user types there. An include line stays text while
 * it is being typed: it would turn into its file's text as soon as its name matched one, before
 * the closing brace, and the keys that follow would land in front of it.
 */
export interface TypingLine {
  path: string;
  lineStart: number;
}

export interface OutlineItem {
  label: string;
  depth: number;
  line: number;
  path: string;
}

const INCLUDE = /^[ \t]*\\(?:input|include|subfile)[ \t]*\{([^}]*)\}/;
/** A line that is an include of some file, whether or not the file exists. */
export const INCLUDE_LINE = INCLUDE;
const HEADING = /^[ \t]*\\(section|subsection|subsubsection)\*?[ \t]*\{([^}]*)\}/;
const DEPTH: Record<string, number> = { section: 0, subsection: 1, subsubsection: 2 };

/**
 * The root-relative path an include argument names, seen from the including file. With `isFile`,
 * a path that names no file there but names one from the project's folder is taken from there:
 * TeX runs in the project's folder and reads an \input in a chapter of a sub-folder from it.
 */
export function resolveInclude(fromFile: string, argument: string, isFile?: (path: string) => boolean): string {
  const arg = argument.trim();
  const withExtension = (path: string) => (/\.[A-Za-z0-9]+$/.test(arg.split('/').pop() ?? '') ? path : `${path}.tex`);
  const slash = fromFile.lastIndexOf('/');
  const beside = withExtension(slash >= 0 ? `${fromFile.slice(0, slash)}/${arg}` : arg);
  if (!isFile || slash < 0 || isFile(beside)) return beside;
  const fromRoot = withExtension(arg);
  return isFile(fromRoot) ? fromRoot : beside;
}

/** The include targets of a file's text, in order (`isFile` as for `resolveInclude`). */
export const includeTargets = (path: string, text: string, isFile?: (path: string) => boolean): string[] =>
  scanOutline(path, text, isFile).flatMap((entry) => (entry.kind === 'include' ? [entry.target] : []));

/**
 * `isFile` (when given) says whether an include names a file of the project: an include line of
 * any other name stays in the text as an ordinary line, so a line being typed into an include
 * does not vanish before it names a file, and a mistyped name can be seen and mended.
 */
export function assembleManuscript(
  main: string,
  getSource: (path: string) => string | undefined,
  isFile?: (path: string) => boolean,
  typing?: TypingLine | null,
): AssembledManuscript {
  const segments: ManuscriptSegment[] = [];
  let text = '';
  const emit = (path: string, source: string, from: number, to: number) => {
    if (to <= from) return;
    segments.push({ path, virtualStart: text.length, virtualEnd: text.length + (to - from), sourceStart: from, sourceEnd: to });
    text += source.slice(from, to);
  };
  const visit = (path: string, ancestors: Set<string>) => {
    const source = getSource(path);
    if (source === undefined || ancestors.has(path)) return;
    const inner = new Set(ancestors).add(path);
    let cut = 0;
    let lineStart = 0;
    while (lineStart <= source.length) {
      const newline = source.indexOf('\n', lineStart);
      const lineEnd = newline < 0 ? source.length : newline;
      const m = INCLUDE.exec(source.slice(lineStart, lineEnd));
      const next = newline < 0 ? source.length + 1 : newline + 1;
      const target = m && m[1].trim() !== '' ? resolveInclude(path, m[1], isFile) : null;
      const typedOn = typing?.path === path && typing.lineStart === lineStart;
      if (target !== null && !typedOn && (isFile?.(target) ?? true)) {
        emit(path, source, cut, lineStart);
        visit(target, inner);
        cut = Math.min(next, source.length);
      }
      lineStart = next;
    }
    emit(path, source, cut, source.length);
  };
  visit(main, new Set());
  return { text, segments };
}

export interface Heading {
  label: string;
  depth: number;
  /** 1-based line in the scanned text. */
  line: number;
}

/** A heading or an include line of a source text, in line order. */
export type OutlineLine = ({ kind: 'heading' } & Heading) | { kind: 'include'; target: string; line: number };

/**
 * The one scan of a file's lines for the outline and the manuscript view: headings with a
 * non-empty label, and include lines (resolved from `path`). A heading with an empty label
 * is neither.
 */
export function scanOutline(path: string, text: string, isFile?: (path: string) => boolean): OutlineLine[] {
  const out: OutlineLine[] = [];
  text.split('\n').forEach((line, i) => {
    const h = HEADING.exec(line);
    if (h) {
      const label = h[2].trim();
      if (label !== '') out.push({ kind: 'heading', label, depth: DEPTH[h[1]], line: i + 1 });
      return;
    }
    const inc = INCLUDE.exec(line);
    if (inc && inc[1].trim() !== '') out.push({ kind: 'include', target: resolveInclude(path, inc[1], isFile), line: i + 1 });
  });
  return out;
}

/** The headings of a text (includes are not followed). */
export const scanHeadings = (text: string): Heading[] =>
  scanOutline('', text).flatMap((entry) => (entry.kind === 'heading' ? [{ label: entry.label, depth: entry.depth, line: entry.line }] : []));

/** The outline index of the first heading in segment `index`: the headings of all earlier segments. */
export function firstHeadingIndex(assembled: AssembledManuscript, index: number): number {
  let before = 0;
  for (const segment of assembled.segments.slice(0, index)) before += scanHeadings(assembled.text.slice(segment.virtualStart, segment.virtualEnd)).length;
  return before;
}

/** Headings of one file and, at each include, of the included file (one level deep). */
export function outlineItems(path: string, text: string, getSource: (path: string) => string | undefined): OutlineItem[] {
  const items: OutlineItem[] = [];
  for (const entry of scanOutline(path, text)) {
    if (entry.kind === 'heading') {
      items.push({ label: entry.label, depth: entry.depth, line: entry.line, path });
      continue;
    }
    const included = getSource(entry.target);
    if (included === undefined) continue;
    for (const h of scanHeadings(included)) items.push({ ...h, path: entry.target });
  }
  return items;
}

/** "1", "1.1", "2": one counter per depth; deeper counters are forgotten. */
export function outlineNumbers(items: OutlineItem[]): string[] {
  const counters: number[] = [];
  return items.map((item) => {
    for (let d = 0; d < item.depth; d++) if (counters[d] === undefined) counters[d] = 1;
    counters[item.depth] = (counters[item.depth] ?? 0) + 1;
    counters.length = item.depth + 1;
    return counters.join('.');
  });
}

/** Line `line` (1-based) of a file mapped to a line of the assembled text, or null. */
export function virtualLineFor(assembled: AssembledManuscript, path: string, source: string, line: number): number | null {
  const offset = lineStartOffset(source, line);
  if (offset === null) return null;
  const own = assembled.segments.filter((s) => s.path === path);
  const containing = own.find((s) => offset >= s.sourceStart && offset < s.sourceEnd);
  let virtual: number | null = null;
  if (containing) virtual = containing.virtualStart + (offset - containing.sourceStart);
  else {
    const after = own.filter((s) => s.sourceStart >= offset).sort((a, b) => a.sourceStart - b.sourceStart)[0];
    if (after) virtual = after.virtualStart;
  }
  return virtual === null ? null : lineOfOffset(assembled.text, virtual);
}
