// The version history as the views need it: which versions are automatic,
// the title shown for each, and the changed files read from a version's diff.

export type VersionDiffLineKind = 'meta' | 'hunk' | 'added' | 'removed' | 'context';

export interface VersionDiffLine {
  kind: VersionDiffLineKind;
  oldLine: number | null;
  newLine: number | null;
  text: string;
}

export interface VersionDiffFile {
  path: string;
  oldPath: string | null;
  added: number;
  removed: number;
  binary?: true;
  lines: VersionDiffLine[];
}

export type ChangedFileStatus = 'Added' | 'Deleted' | 'Edited';

export interface ChangedFileSummary {
  path: string;
  status: ChangedFileStatus;
  added: number;
  removed: number;
}

export interface VersionSummary {
  loading: boolean;
  error: string | null;
  files: ChangedFileSummary[];
}

export interface VersionFilePair {
  original: string;
  modified: string;
}

const AUTOMATIC_EXACT = new Set(['', 'Auto-saved version', 'Auto-save']);
const AUTOMATIC_PREFIXES = ['Compiled successfully —', 'Compile OK —'];

/** Automatic versions are the ones the application saved by itself. */
export function isAutomaticVersion(message: string): boolean {
  const m = message.trim();
  return AUTOMATIC_EXACT.has(m) || AUTOMATIC_PREFIXES.some((p) => m.startsWith(p));
}

/** A version's date in the user's locale (medium date, short time); unparsable text as it is. */
export function formatVersionDate(date: string, locale?: string): string {
  const time = Date.parse(date);
  if (!date || Number.isNaN(time)) return date;
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(time);
  } catch {
    return new Intl.DateTimeFormat('en-US', { dateStyle: 'medium', timeStyle: 'short' }).format(time);
  }
}

export function versionTitle(message: string, date: string, locale?: string): string {
  if (!isAutomaticVersion(message)) return message.trim();
  return date ? `Version from ${formatVersionDate(date, locale)}` : 'Saved version';
}

export function changedFileStatus(file: VersionDiffFile): ChangedFileStatus {
  const metas = file.lines.filter((l) => l.kind === 'meta').map((l) => l.text);
  if (metas.some((t) => t.startsWith('new file '))) return 'Added';
  if (metas.some((t) => t.startsWith('deleted file '))) return 'Deleted';
  return 'Edited';
}

export function summarizeVersionDiff(files: VersionDiffFile[]): ChangedFileSummary[] {
  return files.map((f) => ({ path: f.path, status: changedFileStatus(f), added: f.added, removed: f.removed }));
}

const C_ESCAPES: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, '\\': 92 };

/** git's C-style quoting of unusual names (octal bytes of UTF-8, \t, \", …) undone. */
export function unquoteGitPath(quoted: string): string {
  const bytes: number[] = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < quoted.length; i++) {
    const ch = quoted[i];
    if (ch !== '\\' || i + 1 >= quoted.length) {
      const cp = quoted.codePointAt(i)!;
      if (cp > 0xffff) i++;
      bytes.push(...encoder.encode(String.fromCodePoint(cp)));
      continue;
    }
    const next = quoted[i + 1];
    const octal = /^[0-3][0-7]{2}/.exec(quoted.slice(i + 1, i + 4));
    if (octal) {
      bytes.push(parseInt(octal[0], 8));
      i += 3;
    } else if (next in C_ESCAPES) {
      bytes.push(C_ESCAPES[next]);
      i += 1;
    } else {
      bytes.push(92);
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

const DEV_NULL = '/dev/null';

function stripPrefix(path: string): string {
  const bare = path.startsWith('a/') || path.startsWith('b/') ? path.slice(2) : path;
  return bare === '' ? 'Untitled file' : bare;
}

/** A path from a "---"/"+++" or fallback header: trimmed, unquoted, git's prefix removed once. */
function cleanPath(raw: string): string {
  let path = raw.trim();
  if (path.length >= 2 && path.startsWith('"') && path.endsWith('"')) path = unquoteGitPath(path.slice(1, -1));
  else {
    if (path.startsWith('"')) path = path.slice(1);
    if (path.endsWith('"')) path = path.slice(0, -1);
  }
  if (path === DEV_NULL) return path;
  return stripPrefix(path);
}

// "a/<old> b/<new>" with both names quoted, then unquoted; the last separator wins.
function readGitHeader(rest: string): { oldPath: string; newPath: string } | null {
  const quoted = /^"a\/(.*)" "b\/(.*)"$/.exec(rest);
  if (quoted) return { oldPath: unquoteGitPath(quoted[1]), newPath: unquoteGitPath(quoted[2]) };
  const mixed = /^(?:"a\/(.*)"|a\/(.*)) (?:"b\/(.*)"|b\/(.*))$/.exec(rest);
  if (!mixed) return null;
  const oldPath = mixed[1] !== undefined ? unquoteGitPath(mixed[1]) : mixed[2];
  const newPath = mixed[3] !== undefined ? unquoteGitPath(mixed[3]) : mixed[4];
  return { oldPath, newPath };
}

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
const META_PREFIXES = ['index ', 'new file ', 'deleted file ', 'similarity ', 'rename ', '\\ No newline'];

interface ParseState {
  files: VersionDiffFile[];
  current: VersionDiffFile | null;
  oldLine: number;
  newLine: number;
  // Lines of the current hunk still expected on each side (from its header); a header
  // without lengths leaves them 0 and its lines are read by their first character alone.
  oldLeft: number;
  newLeft: number;
}

function selectFile(s: ParseState, path: string, oldPath: string | null | undefined): VersionDiffFile {
  if (s.current && s.current.path === path) {
    if (oldPath !== undefined) s.current.oldPath = oldPath === DEV_NULL ? null : oldPath;
    return s.current;
  }
  const file: VersionDiffFile = { path, oldPath: oldPath === undefined || oldPath === DEV_NULL ? null : oldPath, added: 0, removed: 0, lines: [] };
  s.files.push(file);
  s.current = file;
  return file;
}

const push = (file: VersionDiffFile, kind: VersionDiffLineKind, text: string, oldLine: number | null, newLine: number | null) =>
  file.lines.push({ kind, oldLine, newLine, text });

function addContent(s: ParseState, file: VersionDiffFile, line: string): boolean {
  switch (line[0]) {
    case '+':
      file.added++;
      push(file, 'added', line.slice(1), null, s.newLine++);
      return true;
    case '-':
      file.removed++;
      push(file, 'removed', line.slice(1), s.oldLine++, null);
      return true;
    case ' ':
      push(file, 'context', line.slice(1), s.oldLine++, s.newLine++);
      return true;
    default:
      return false;
  }
}

// Inside a hunk whose header gave its lengths: true when the line was consumed as content.
function readCountedHunkLine(s: ParseState, file: VersionDiffFile, line: string): boolean {
  const c = line[0];
  const fits = (c === '+' && s.newLeft > 0) || (c === '-' && s.oldLeft > 0) || (c === ' ' && s.oldLeft > 0 && s.newLeft > 0);
  if (fits) {
    if (c !== '+') s.oldLeft--;
    if (c !== '-') s.newLeft--;
    return addContent(s, file, line);
  }
  if (line.startsWith('\\ No newline')) {
    push(file, 'meta', line, null, null);
    return true;
  }
  if (line.trim() === '') return true;
  s.oldLeft = s.newLeft = 0;
  return false;
}

/**
 * The changed files of a version's diff text (git's summary, a blank line, the patch).
 * Lines inside a hunk are counted against the hunk header, so a removed line that
 * starts with "-- " or an added one starting with "++" is content, never a header.
 */
export function parseVersionDiff(text: string): VersionDiffFile[] {
  const s: ParseState = { files: [], current: null, oldLine: 0, newLine: 0, oldLeft: 0, newLeft: 0 };
  for (const line of text.split('\n')) {
    if (line.startsWith('diff --git ')) {
      const rest = line.slice('diff --git '.length);
      const header = readGitHeader(rest);
      if (header) selectFile(s, header.newPath === '' ? 'Untitled file' : header.newPath, header.oldPath);
      else selectFile(s, cleanPath(rest.trimStart()), undefined);
      s.oldLine = s.newLine = s.oldLeft = s.newLeft = 0;
      continue;
    }
    if (s.current && (s.oldLeft > 0 || s.newLeft > 0) && readCountedHunkLine(s, s.current, line)) continue;
    if (line.startsWith('--- ')) {
      if (s.current) {
        const path = cleanPath(line.slice(4));
        s.current.oldPath = path === DEV_NULL ? null : path;
      }
      continue;
    }
    if (line.startsWith('+++ ')) {
      const path = cleanPath(line.slice(4));
      if (path !== DEV_NULL) selectFile(s, path, s.current ? (s.current.oldPath ?? DEV_NULL) : undefined);
      continue;
    }
    if (line.startsWith('@@')) {
      const file = s.current ?? selectFile(s, 'Changes', undefined);
      const m = HUNK.exec(line);
      s.oldLine = m ? Number(m[1]) : 0;
      s.newLine = m ? Number(m[3]) : 0;
      s.oldLeft = m ? (m[2] === undefined ? 1 : Number(m[2])) : 0;
      s.newLeft = m ? (m[4] === undefined ? 1 : Number(m[4])) : 0;
      push(file, 'hunk', line, null, null);
      continue;
    }
    const file = s.current;
    if (!file) continue;
    if (line.startsWith('Binary files ') || line === 'GIT binary patch') {
      file.binary = true;
      push(file, 'meta', line, null, null);
    } else if (META_PREFIXES.some((p) => line.startsWith(p))) {
      push(file, 'meta', line, null, null);
    } else if (!addContent(s, file, line) && line.trim() !== '') {
      push(file, 'meta', line, null, null);
    }
  }
  return s.files.filter((f) => f.lines.length > 0 || f.added > 0 || f.removed > 0);
}
