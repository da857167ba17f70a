// Turns a compiler's output (or the compile command's error text, which carries the log tails)
// into a short list of problems with places to jump to.

export type IssueSeverity = 'error' | 'warning' | 'info';

export interface CompileIssue {
  severity: IssueSeverity;
  file: string | null;
  line: number | null;
  message: string;
  count: number;
  jumpFile?: string;
  jumpLine?: number;
  detail?: string;
}

export const MAX_ISSUES = 200;
const BUILD_PRODUCT = /\.(bbl|blg|toc|aux|out|lof|lot|nav)$/i;
const FILE_LINE = /^(?:\.\/)?([^:\n]*\.(?:tex|bib|cls|sty|bbl|blg|toc|aux|out|lof|lot|nav)):(\d+):\s*(.*)$/;
const SEVERITY_FILE_LINE = /^(error|warning):\s+(?:\.\/)?(\S[^:\n]*):(\d+):\s*(.*)$/;
const SEVERITY_ONLY = /^(error|warning):\s+(.*)$/;
const TEX_WARNING = /^(?:LaTeX Warning|LaTeX3 Warning|LaTeX Font Warning|Package\s+\S+\s+Warning|Class\s+\S+\s+Warning)\s*:\s*(.*)$/;
const MISSING_ENTRY = /^Warning--I didn't find a database entry for "(.*)"$/;
// BibTeX's own errors (a .bib it cannot read on, a repeated entry) name the file and line; latexmk
// stops the compile on them.
const BIBTEX_ERROR = /^(\S.*?)---line (\d+) of file (\S+)$/;
// A BibTeX warning about a database line goes on with the place in the next line.
const BIBTEX_WARNING_AT = /^--line (\d+) of file (\S+)$/;

// The banner each TeX engine and helper program prints (or writes first in its log file).
const RUN_BANNER = /^(?:INFO - )?This is (pdfTeX|e-TeX|TeX|XeTeX|LuaTeX|LuaHBTeX|BibTeX8?|bibtexu|Biber|makeindex|upmendex)\b/;

const stripDot = (file: string) => file.replace(/^\.\//, '');

// TeX breaks every line it writes after 79 bytes (max_print_line): a message that fills a line
// goes on in the next one, which would otherwise lose its end ("on input line 12" included).
const TEX_LINE_BYTES = 79;
const utf8 = new TextEncoder();
// A line longer than that in characters is longer in bytes too: only shorter ones are encoded.
const fillsTexLine = (line: string) => line.length === TEX_LINE_BYTES || (line.length < TEX_LINE_BYTES && utf8.encode(line).length === TEX_LINE_BYTES);
const startsIssue = (line: string) =>
  SEVERITY_FILE_LINE.test(line) || FILE_LINE.test(line) || TEX_WARNING.test(line) || line.startsWith('!') || line.startsWith('Warning--');

/**
 * Only the last run of each program: latexmk runs pdflatex until the references settle, and the
 * earlier passes' "Citation … undefined" describe a text that the final pass mended. Text before
 * the first banner stays; a log file's tail that begins with its banner is that program's last run.
 */
export function finalRuns(lines: string[]): string[] {
  const starts: { at: number; program: string }[] = [];
  lines.forEach((line, at) => {
    const banner = RUN_BANNER.exec(line);
    if (banner) starts.push({ at, program: banner[1].toLowerCase() });
  });
  const last = new Map(starts.map((start, k) => [start.program, k]));
  const kept = lines.slice(0, starts[0]?.at ?? lines.length);
  starts.forEach((start, k) => {
    if (last.get(start.program) === k) kept.push(...lines.slice(start.at, starts[k + 1]?.at ?? lines.length));
  });
  return kept;
}

// TeX writes "(" and a file's name when it opens the file and ")" when it closes it: the file on
// top of that stack is the one a warning's "on input line N" counts in. A run is trusted when seen
// from its banner to its end with every parenthesis matched. A run stopped by an error is trusted up
// to an error whose file:line names the file on top of the stack: the warnings before it would
// otherwise be shown in the main file at another file's line. A cut log or a stray parenthesis
// leaves its warnings without a file.
const TEX_BANNER = /^This is (?:pdfTeX|e-TeX|TeX|XeTeX|LuaTeX|LuaHBTeX)\b/;
const TEX_RUN_END = /^(?:Here is how much of TeX's memory you used:|Output written on |No pages of output\.|Transcript written on |===== .+ =====$)/;
// A box's contents follow its warning on a line of their own (wrapped at 79 bytes), parentheses of
// the text included.
const BOX_WARNING = /^(?:Overfull|Underfull|Tight|Loose) \\hbox \(/;
// A manuscript's own source: a name relative to the project folder (where TeX runs); absolute
// names are TeX's own files or the build folder's. A name may hold spaces, so it ends at its extension.
const SOURCE_NAME = /"?((?:\.\/)?(?![/~"])[^"()\n]*?\.(?:tex|ltx|sty|cls))(?:"|(?=[\s()[\]{}<>]|$))/y;
const MAX_NAME = 1024;

function sourceName(lines: string[], at: number, column: number): string | null {
  const line = lines[at];
  SOURCE_NAME.lastIndex = column + 1;
  let m = SOURCE_NAME.exec(line);
  // A name TeX broke after 79 bytes goes on in the next line; a name holds no parenthesis.
  if (!m && fillsTexLine(line) && !/[()]/.test(line.slice(column + 1))) {
    let rest = line.slice(column + 1);
    for (let k = at + 1; !m && k < lines.length && rest.length < MAX_NAME; k++) {
      rest += lines[k];
      SOURCE_NAME.lastIndex = 0;
      m = SOURCE_NAME.exec(rest);
      if (!fillsTexLine(lines[k]) || /[()]/.test(lines[k])) break;
    }
  }
  if (!m) return null;
  const name = m[1];
  // A name that was not UTF-8, or whose character the wrap cut in two, was decoded with U+FFFD:
  // it is not the file's.
  return name.includes('\uFFFD') || /(?:^|\/)\.\.(?:\/|$)/.test(name) ? null : name;
}

/** The project file each TeX warning (by its line's index) was raised in, where that is certain. */
function warningFiles(lines: string[]): Map<number, string> {
  const files = new Map<number, string>();
  for (let i = 0; i < lines.length; ) {
    if (!TEX_BANNER.test(lines[i])) {
      i++;
      continue;
    }
    // Where each open "(" stands, as pairs of line and column; its name is read only when a
    // warning needs it.
    let opened = new Int32Array(64);
    let depth = 0;
    const seen: [number, string][] = [];
    // How many of `seen` an error's own file has confirmed.
    let confirmed = 0;
    let sound = true;
    let j = i + 1;
    for (; j < lines.length && !TEX_BANNER.test(lines[j]) && !TEX_RUN_END.test(lines[j]); j++) {
      if (!sound) continue;
      const line = lines[j];
      const error = depth > 0 ? FILE_LINE.exec(line) : null;
      if (error) {
        const top = sourceName(lines, opened[2 * depth - 2], opened[2 * depth - 1]);
        if (top !== null && stripDot(top) === stripDot(error[1])) confirmed = seen.length;
        else sound = false;
        if (!sound) continue;
      }
      // The bottom of the stack is the file TeX was started on: its warnings keep no file.
      if (depth > 1 && TEX_WARNING.test(line)) {
        const file = sourceName(lines, opened[2 * depth - 2], opened[2 * depth - 1]);
        if (file) seen.push([j, file]);
      }
      for (let c = 0; c < line.length; c++) {
        const ch = line.charCodeAt(c);
        if (ch === 40 /* ( */) {
          if (2 * depth + 2 > opened.length) {
            const grown = new Int32Array(opened.length * 2);
            grown.set(opened);
            opened = grown;
          }
          opened[2 * depth] = j;
          opened[2 * depth + 1] = c;
          depth++;
        } else if (ch === 41 /* ) */) {
          if (depth === 0) sound = false;
          else depth--;
        }
      }
      if (BOX_WARNING.test(line)) while (j + 1 < lines.length && fillsTexLine(lines[++j]));
    }
    for (const [at, file] of sound && depth === 0 ? seen : seen.slice(0, confirmed)) files.set(at, file);
    i = j;
  }
  return files;
}

const mentionsBibliography = (message: string) => /bibliograph|bibtex/i.test(message) || message.includes('missing \\item');

export function parseCompileLog(text: string): CompileIssue[] {
  const issues: CompileIssue[] = [];
  const byKey = new Map<string, CompileIssue>();
  const missing = new Set<string>();
  let bibFile = 'references.bib';
  let fontSubstitutions = 0;

  const add = (severity: IssueSeverity, file: string | null, line: number | null, rawMessage: string) => {
    const message = rawMessage.trim();
    if (message === '') return;
    const cleanFile = file == null ? null : stripDot(file);
    const key = `${severity}|${cleanFile ?? ''}|${line ?? ''}|${message}`;
    const existing = byKey.get(key);
    if (existing) {
      existing.count += 1;
      return;
    }
    if (issues.length >= MAX_ISSUES) return;
    const issue: CompileIssue = { severity, file: cleanFile, line, message, count: 1 };
    byKey.set(key, issue);
    issues.push(issue);
  };

  const lines = finalRuns(text.split(/\r?\n/));
  const raisedIn = warningFiles(lines);
  for (let i = 0; i < lines.length; i++) {
    const start = i;
    let line = lines[i];
    if (fillsTexLine(line) && startsIssue(line)) {
      while (fillsTexLine(lines[i]) && i + 1 < lines.length) line += lines[++i];
    }
    if (line.startsWith('Database file #')) {
      const colon = line.indexOf(':');
      const name = colon >= 0 ? line.slice(colon + 1).trim() : '';
      if (name.endsWith('.bib')) {
        bibFile = stripDot(name);
        continue;
      }
    }
    if (line.startsWith("I couldn't open database file ")) {
      const name = line.slice("I couldn't open database file ".length).trim();
      if (name.endsWith('.bib')) {
        bibFile = stripDot(name);
        continue;
      }
    }
    const entry = MISSING_ENTRY.exec(line);
    if (entry) {
      missing.add(entry[1]);
      continue;
    }
    const bibtex = BIBTEX_ERROR.exec(line);
    if (bibtex) {
      add('error', bibtex[3], Number(bibtex[2]), `BibTeX: ${bibtex[1]}`);
      continue;
    }
    let m = SEVERITY_FILE_LINE.exec(line);
    if (m) {
      const severity = m[1] as 'error' | 'warning';
      const message = m[4];
      if (severity === 'warning' && message.startsWith('Requested font ')) fontSubstitutions += 1;
      else if (!(severity === 'warning' && message.startsWith('-> '))) add(severity, m[2], Number(m[3]), message);
      continue;
    }
    m = FILE_LINE.exec(line);
    if (m) {
      add('error', m[1], Number(m[2]), m[3]);
      continue;
    }
    m = TEX_WARNING.exec(line);
    if (m) {
      const onLine = /on input line (\d+)/.exec(m[1]);
      add('warning', raisedIn.get(start) ?? null, onLine ? Number(onLine[1]) : null, m[1]);
      continue;
    }
    if (line.startsWith('Warning--')) {
      // A warning about a line of a .bib is about that line, not the compiled file.
      const at = BIBTEX_WARNING_AT.exec(lines[i + 1] ?? '');
      if (at) i++;
      add('warning', at ? at[2] : null, at ? Number(at[1]) : null, `BibTeX: ${line.slice('Warning--'.length)}`);
      continue;
    }
    if (line.startsWith('!')) {
      let at: number | null = null;
      for (let j = i + 1; j <= i + 5 && j < lines.length; j++) {
        const l = /^l\.(\d+)/.exec(lines[j]);
        if (l) {
          at = Number(l[1]);
          break;
        }
      }
      add('error', null, at, line.replace(/^! ?/, ''));
      continue;
    }
    m = SEVERITY_ONLY.exec(line);
    if (m) {
      if (m[1] === 'error' && !/^halted on/i.test(m[2])) add('error', null, null, m[2]);
      continue;
    }
  }

  if (fontSubstitutions > 0) {
    issues.push({ severity: 'info', file: null, line: null, message: `Font substitutions (${fontSubstitutions} requested)`, count: fontSubstitutions });
  }
  if (missing.size > 0) {
    const keys = [...missing].sort();
    const n = keys.length;
    const bbl = issues.find((issue) => issue.file?.endsWith('.bbl') && mentionsBibliography(issue.message));
    if (bbl) {
      bbl.jumpFile = bibFile;
      bbl.jumpLine = 1;
      bbl.detail = `The generated bibliography is empty or incomplete because BibTeX could not resolve ${n} citation key${n === 1 ? '' : 's'}.`;
    }
    issues.unshift({
      severity: bbl ? 'error' : 'warning',
      file: bibFile,
      line: 1,
      message: `Missing BibTeX entries: ${keys.slice(0, 5).join(', ')}${n > 5 ? `, and ${n - 5} more` : ''}.`,
      count: n,
      jumpFile: bibFile,
      jumpLine: 1,
      detail: `Add BibTeX entries for: ${keys.join(', ')}.`,
    });
  }
  return issues;
}

export interface IssueSummary {
  issues: CompileIssue[];
  errors: number;
  warnings: number;
  infos: number;
  primaryIssue: CompileIssue | null;
}

export function summarizeIssues(issues: CompileIssue[]): IssueSummary {
  const count = (severity: IssueSeverity) => issues.filter((issue) => issue.severity === severity).length;
  return {
    issues,
    errors: count('error'),
    warnings: count('warning'),
    infos: count('info'),
    primaryIssue: issues.find((issue) => issue.severity === 'error') ?? issues[0] ?? null,
  };
}

/** Where "Jump to source" goes for an issue; build products lead back to their sources. */
export function issueJumpTarget(issue: CompileIssue, compileTarget: string | null): { file: string; line: number } | null {
  if (issue.jumpFile) return { file: issue.jumpFile, line: issue.jumpLine ?? 1 };
  const file = issue.file ?? compileTarget;
  if (!file) return null;
  if (BUILD_PRODUCT.test(file)) {
    if (/\.(bbl|blg)$/i.test(file) || mentionsBibliography(issue.message)) return { file: 'references.bib', line: 1 };
    return compileTarget ? { file: compileTarget, line: 1 } : null;
  }
  return { file, line: issue.line ?? 1 };
}

/** The prompt "Explain with AI" sends for an issue. */
export function explainIssuePrompt(issue: CompileIssue): string {
  const where = issue.file ? `${issue.file}${issue.line != null ? `:${issue.line}` : ''}` : 'the compiled document';
  const rows = [`I hit this LaTeX ${issue.severity} while compiling (${where}):`, '', '"""', issue.message, '"""'];
  if (issue.detail) rows.push('', 'Additional diagnostic context:', issue.detail);
  rows.push('', 'Explain what it means in plain terms and how to fix it — give the exact edit to my source if you can.');
  return rows.join('\n');
}

export const compiledVersionLabel = (target: string) => `Compiled successfully — ${target}`;
