import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { issueJumpTarget, MAX_ISSUES, parseCompileLog, summarizeIssues, type CompileIssue } from './compileLog';

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');

describe('parseCompileLog on real compiler output', () => {
  it('finds the undefined control sequence in the \\input file with its line, once with a count', () => {
    const issues = parseCompileLog(fixture('undefined-macro.txt'));
    const summary = summarizeIssues(issues);
    expect(summary.primaryIssue).toMatchObject({ severity: 'error', file: 'sections/intro.tex', line: 4, message: 'Undefined control sequence.' });
    // The log file's tail is the same run as the compiler's last pass: one occurrence.
    expect(summary.primaryIssue?.count).toBe(1);
    expect(issues.filter((i) => i.severity === 'warning').map((i) => i.message)).toContain("Citation `knuth84' on page 1 undefined on input line 4.");
    expect(issues.find((i) => i.message.startsWith("Citation `knuth84'"))?.line).toBe(4);
    expect(issueJumpTarget(summary.primaryIssue!, 'main.tex')).toEqual({ file: 'sections/intro.tex', line: 4 });
  });

  it("lists the BibTeX syntax error that stopped latexmk first, at its .bib line", () => {
    const issues = parseCompileLog(fixture('latexmk-bib-syntax-error.txt'));
    const summary = summarizeIssues(issues);
    expect(summary.errors).toBe(1);
    expect(summary.primaryIssue).toMatchObject({ severity: 'error', file: 'refs.bib', line: 15, message: "BibTeX: I was expecting a `,' or a `}'", count: 1 });
    expect(issueJumpTarget(summary.primaryIssue!, 'main.tex')).toEqual({ file: 'refs.bib', line: 15 });
  });

  it('joins the lines TeX broke after 79 bytes back into one message', () => {
    // A sub-folder file with a non-ASCII name: TeX counts its bytes, not its letters.
    const issues = parseCompileLog(fixture('wrapped-lines.txt'));
    expect(issues.find((i) => i.message.startsWith('Reference '))).toMatchObject({
      severity: 'warning',
      line: 3,
      message: "Reference `sec:spectral-estimators-for-sparse-signals-and-their-limits' on page 1 undefined on input line 3.",
    });
    expect(issues.filter((i) => i.file === 'kapitel/einführung.tex').map((i) => [i.line, i.message])).toEqual([
      [3, 'Undefined control sequence.'],
      [3, '==> Fatal error occurred, no output PDF file produced!'],
    ]);
  });

  it.each([
    ['a message of 78 bytes ends at its line', [`./main.tex:2: ${'x'.repeat(64)}`, 'Done.'], ['x'.repeat(64)]],
    ['a line of 79 bytes that is no message keeps the next one apart', [`Latexmk: ${'y'.repeat(70)}`, './main.tex:3: Undefined control sequence.'], ['Undefined control sequence.']],
  ])('%s', (_, lines, messages) => {
    expect(parseCompileLog(lines.join('\n')).map((i) => i.message)).toEqual(messages);
  });

  it("lists nothing from latexmk's earlier passes once the references settle", () => {
    // Pass 1 warns of an undefined citation and two undefined references; pass 3 is clean.
    const text = fixture('latexmk-settled-references.txt');
    expect(text).toContain("LaTeX Warning: Citation `b1' on page 1 undefined");
    expect(parseCompileLog(text)).toEqual([]);
  });

  it('lists a citation that stays undefined once, from the final pass', () => {
    const issues = parseCompileLog(fixture('latexmk-undefined-citation.txt'));
    const citations = issues.filter((i) => i.message.startsWith('Citation '));
    expect(citations).toEqual([{ severity: 'warning', file: null, line: 4, message: "Citation `nokey' on page 1 undefined on input line 4.", count: 1 }]);
    expect(issues.some((i) => i.message.startsWith('Reference '))).toBe(false);
    expect(issues[0]).toMatchObject({ message: 'Missing BibTeX entries: nokey.', count: 1 });
  });

  it('keeps the last run of each program, from its banner on', () => {
    const text = [
      'Latexmk: preamble',
      'This is pdfTeX, Version 3',
      "LaTeX Warning: Citation `a' on page 1 undefined on input line 2.",
      'This is BibTeX, Version 0.99d',
      'Warning--I didn\'t find a database entry for "a"',
      'This is pdfTeX, Version 3',
      "LaTeX Warning: Citation `a' on page 1 undefined on input line 2.",
    ];
    expect(parseCompileLog(text.join('\n')).map((i) => [i.message, i.count])).toEqual([
      ['Missing BibTeX entries: a.', 1],
      ["Citation `a' on page 1 undefined on input line 2.", 1],
    ]);
  });

  it('puts the BibTeX missing entries first, sorted, pointing at the database file', () => {
    const issues = parseCompileLog(fixture('missing-citations.txt'));
    expect(issues[0]).toEqual({
      severity: 'warning',
      file: 'refs.bib',
      line: 1,
      message: 'Missing BibTeX entries: lamport94, missingkey.',
      count: 2,
      jumpFile: 'refs.bib',
      jumpLine: 1,
      detail: 'Add BibTeX entries for: lamport94, missingkey.',
    });
    expect(issues.some((i) => i.message === 'BibTeX: I didn\'t find a database entry for "lamport94"')).toBe(false);
    expect(summarizeIssues(issues).errors).toBe(0);
  });

  it("puts a BibTeX warning about a .bib line at that line", () => {
    // IEEEtran with IEEE's own example .bib: a @string it leaves to IEEEabrv.bib, an entry without a journal.
    const issues = parseCompileLog(fixture('latexmk-ieeetran-bibtex-warnings.txt'));
    const bibtex = issues.filter((i) => i.message.startsWith('BibTeX: '));
    expect(bibtex.map((i) => [i.severity, i.file, i.line, i.message])).toEqual([
      ['warning', 'references.bib', 245, 'BibTeX: string name "ieee_j_edl" is undefined'],
      ['warning', null, null, 'BibTeX: empty journal in IEEEexample:article_typical'],
    ]);
    expect(issueJumpTarget(bibtex[0], 'main.tex')).toEqual({ file: 'references.bib', line: 245 });
    // Its "--line" continuation is not an issue of its own.
    expect(issues.some((i) => i.message.includes('--line'))).toBe(false);
  });

  it('reads the empty-bibliography run without errors and with the missing key', () => {
    const issues = parseCompileLog(fixture('empty-bibliography.txt'));
    expect(issues[0].message).toBe('Missing BibTeX entries: ghost.');
    expect(issues.some((i) => i.message.startsWith("Empty `thebibliography' environment"))).toBe(true);
  });
});

describe('parseCompileLog: the file a TeX warning was raised in', () => {
  // Each TeX warning as [file, line, message]; BibTeX's own lines are not TeX's.
  const texWarnings = (text: string) =>
    parseCompileLog(text)
      .filter((i) => i.severity === 'warning' && !/^(BibTeX|Missing BibTeX)/.test(i.message))
      .map((i) => [i.file, i.line, i.message]);

  it('elsarticle with natbib and hyperref: each sub-folder file, non-ASCII, spaced and wrapped names, and \\include', () => {
    const issues = parseCompileLog(fixture('latexmk-natbib-subfiles.txt'));
    expect(texWarnings(fixture('latexmk-natbib-subfiles.txt'))).toEqual([
      [null, null, "Author undefined for citation`aksin'"],
      [null, 8, "Citation `nokeymain' on page 1 undefined on input line 8."],
      [null, 8, "Reference `sec:missingmain' on page 1 undefined on input line 8."],
      ['sections/einführung.tex', null, 'Token not allowed in a PDF string (Unicode):'],
      ['sections/einführung.tex', 3, "Citation `nokeyintro' on page 1 undefined on input line 3."],
      ['sections/einführung.tex', 3, "Reference `sec:missingintro' on page 1 undefined on input line 3."],
      ['sections/with space.tex', 4, "Citation `nokeyspace' on page 1 undefined on input line 4."],
      ['sections/long-folder-name-that-makes-the-path-wrap-past-tex-line/a-long-file-name-too.tex', 2, "Citation `nokeylong' on page 1 undefined on input line 2."],
      ['results.tex', 3, "Citation `nokeyresults' on page 2 undefined on input line 3."],
      ['results.tex', 3, "Reference `sec:missingresults' on page 2 undefined on input line 3."],
      [null, 13, "Citation `nokeyback' on page 3 undefined on input line 13."],
      [null, null, 'There were undefined citations.'],
      [null, null, 'There were undefined references.'],
    ]);
    const jump = (message: string) => issueJumpTarget(issues.find((i) => i.message.startsWith(message))!, 'main.tex');
    expect(jump("Citation `nokeyintro'")).toEqual({ file: 'sections/einführung.tex', line: 3 });
    expect(jump("Citation `nokeymain'")).toEqual({ file: 'main.tex', line: 8 });
    expect(issues[0]).toMatchObject({ file: 'refs.bib', message: 'Missing BibTeX entries: nokeyback, nokeyintro, nokeylong, nokeymain, nokeyresults, and 1 more.', count: 6 });
  });

  it('IEEEtran with biblatex and hyperref: the warnings of a non-ASCII file and of a folder with a space', () => {
    expect(texWarnings(fixture('latexmk-biblatex-subfiles.txt'))).toEqual([
      [null, null, 'Using fall-back BibTeX(8) backend:'],
      [null, null, 'No \\author given.'],
      [null, 8, "Citation 'nokeymain' on page 1 undefined on input line 8."],
      [null, 8, "Reference `sec:missingmain' on page 1 undefined on input line 8."],
      ['kapitel/einführung.tex', 3, "Citation 'nokeyintro' on page 1 undefined on input line 3."],
      ['kapitel/einführung.tex', 3, "Reference `sec:missingintro' on page 1 undefined on input line 3."],
      ['teil zwei/methoden.tex', null, 'Token not allowed in a PDF string (Unicode):'],
      ['teil zwei/methoden.tex', 2, "Citation 'nokeymethods' on page 1 undefined on input line 2."],
      ['teil zwei/methoden.tex', 4, "Reference `sec:missingmethods' on page 1 undefined on input line 4."],
      [null, null, 'There were undefined references.'],
      [null, null, 'Please (re)run BibTeX on the file(s):'],
    ]);
  });

  it("skips the parentheses of an overfull box's contents", () => {
    expect(texWarnings(fixture('latexmk-box-parentheses.txt'))).toEqual([
      [null, 3, "Reference `sec:missingmain' on page 1 undefined on input line 3."],
      ['sections/over.tex', 7, "Reference `sec:missingover' on page 1 undefined on input line 7."],
      [null, 5, "Reference `sec:missingafter' on page 1 undefined on input line 5."],
      [null, null, 'There were undefined references.'],
    ]);
  });

  it('gives up on a message with a stray parenthesis: no warning gets a file', () => {
    const text = fixture('latexmk-unbalanced-message.txt');
    expect(text).toMatch(/^\(\.\/sections\/\w+\.tex$/m);
    const warnings = texWarnings(text);
    expect(warnings.length).toBeGreaterThanOrEqual(2);
    expect(warnings.filter(([file]) => file !== null)).toEqual([]);
  });

  it("a run stopped by an error in a sub-file: the warning raised there before the error names that file", () => {
    const issues = parseCompileLog(fixture('error-in-subfile.txt'));
    expect(texWarnings(fixture('error-in-subfile.txt'))).toEqual([
      [null, 3, "Reference `sec:missingmain' on page 1 undefined on input line 3."],
      ['sections/broken.tex', 2, "Reference `sec:missingbroken' on page 1 undefined on input line 2."],
    ]);
    const broken = issues.find((i) => i.message.startsWith("Reference `sec:missingbroken'"))!;
    expect(issueJumpTarget(broken, 'main.tex')).toEqual({ file: 'sections/broken.tex', line: 2 });
  });

  const BANNER = 'This is pdfTeX, Version 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian) (preloaded format=pdflatex)';
  // A whole run around `body`, read while main.tex is open.
  const run = (...body: string[]) => [BANNER, 'entering extended mode', '(./main.tex', ...body, ' )', 'Output written on /b/main.pdf (1 page, 9 bytes).'];
  const warn = (n: number) => ['', `LaTeX Warning: Reference \`r${n}' on page 1 undefined on input line ${n}.`, ''];
  // A run that halted on an error while reading `body`.
  const stopped = (...body: string[]) => run(...body).slice(0, -2).concat(["Here is how much of TeX's memory you used:"]);
  // `head`, filled to TeX's 79 bytes.
  const full = (head: string) => head.padEnd(79, 'a');
  const cases: [string, string[], (string | null)[]][] = [
    ['the main file keeps no file', run(...warn(1)), [null]],
    ['a sub-file, then back in the main file', run('(./sections/a.tex', ...warn(1), ')', ...warn(2)), ['sections/a.tex', null]],
    ["TeX's own file read inside a sub-file", run('(./sections/a.tex (/usr/share/texlive/texmf-dist/tex/latex/hyperref/nameref.sty', 'Package nameref Warning: Old option on input line 2.', ')', ...warn(3), ')'), [null, 'sections/a.tex']],
    ['a name wrapped after 79 bytes', run(`(./sections/${'a'.repeat(67)}`, 'z.tex', ...warn(1), ')'), [`sections/${'a'.repeat(67)}z.tex`]],
    ['"(" ending a full line, its name on the next', run(`${full('[1] ').slice(0, 78)}(`, './sections/b.tex', ...warn(1), ')'), ['sections/b.tex']],
    ['a name without "./"', run('(sections/c.tex', ...warn(1), ')'), ['sections/c.tex']],
    ['a quoted name with a space', run('("./teil zwei/d.tex"', ...warn(1), ')'), ['teil zwei/d.tex']],
    ['a class of the project', run('(./mystyle.cls', 'Class mystyle Warning: Old option on input line 9.', ')'), ['mystyle.cls']],
    // The wrap cut "ü" in two: decoded lossily, each half is a U+FFFD.
    ['a wrap that cut a character in two', run(`(./kapitel/${'e'.repeat(67)}\uFFFD`, '\uFFFDhrung.tex', ...warn(1), ')'), [null]],
    ['a name that is not UTF-8', run('(./kapitel/einf\uFFFDhrung.tex', ...warn(1), ')'), [null]],
    ['an absolute name', run('(/tmp/build/main.bbl', ...warn(1), ')'), [null]],
    ['a name above the project folder', run('(../other/e.tex', ...warn(1), ')'), [null]],
    ['a file that is not a TeX source', run('(./data/table.csv', ...warn(1), ')'), [null]],
    ['a build product', run('(./main.bbl', ...warn(1), ')'), [null]],
    ['a stray "(" in a message', run('(./sections/f.tex', 'Draft (see the appendix', ...warn(1), ')', ...warn(2)), [null, null]],
    ['a stray ")" in a message', run('(./sections/g.tex', '(./sections/g2.tex', '1) first point', ...warn(1), ')', ...warn(2), ')'), [null, null]],
    ["a box's wrapped contents with stray parentheses", run('(./sections/h.tex', 'Overfull \\hbox (3.0pt too wide) in paragraph at lines 1--2', full('[]\\OT1/cmr/m/n/10 (open '), 'ed (again', ...warn(1), ')'), ['sections/h.tex']],
    ['a run seen from its middle', run('(./sections/i.tex', ...warn(1), ')').slice(1), [null]],
    ['a run that never ends', run('(./sections/j.tex', ...warn(1)).slice(0, -2), [null]],
    // Stopped by an error (the run's end cut off): its file:line confirms the stack up to there.
    ['an error in the sub-file', stopped('(./sections/k.tex', ...warn(1), './sections/k.tex:2: Undefined control sequence.', 'l.2 \\oops(', ...warn(3)), ['sections/k.tex', null]],
    ['an error in the main file after a sub-file', stopped('(./sections/k.tex', ...warn(1), ')', ...warn(2), './main.tex:9: Undefined control sequence.'), ['sections/k.tex', null]],
    ['an error in a file not on top of the stack', stopped('(./sections/l.tex', '(./sections/l2.tex', '1) first point', ...warn(1), './sections/l2.tex:4: Undefined control sequence.'), [null]],
    ['a stray "(" before the error', stopped('(./sections/m.tex', 'Draft (see the appendix', ...warn(1), './sections/m.tex:4: Undefined control sequence.'), [null]],
    ['no error to confirm the stack', stopped('(./sections/n.tex', ...warn(1), '! Emergency stop.'), [null]],
  ];
  it.each(cases)('%s', (_, lines, files) => {
    const warnings = parseCompileLog(lines.join('\n')).filter((i) => i.severity === 'warning');
    expect(warnings.map((i) => i.file)).toEqual(files);
    // The line always comes from the message.
    expect(warnings.every((i) => i.line !== null)).toBe(true);
  });
});

describe('parseCompileLog rules', () => {
  const cases: [string, string, Partial<CompileIssue>[]][] = [
    ['file:line error', './chapter.tex:12: Missing $ inserted.', [{ severity: 'error', file: 'chapter.tex', line: 12, message: 'Missing $ inserted.' }]],
    ['tectonic error', 'error: ./main.tex:7: Undefined control sequence', [{ severity: 'error', file: 'main.tex', line: 7 }]],
    ['tectonic warning', 'warning: main.tex:3: Overfull \\hbox', [{ severity: 'warning', file: 'main.tex', line: 3 }]],
    ['arrow warning dropped', 'warning: main.tex:3: -> something', []],
    ['font substitutions counted', 'warning: a.tex:1: Requested font "x" at 10pt\nwarning: a.tex:2: Requested font "y"', [{ severity: 'info', message: 'Font substitutions (2 requested)', count: 2 }]],
    ['package warning', 'Package hyperref Warning: Token not allowed on input line 9.', [{ severity: 'warning', file: null, line: 9 }]],
    ['bang error with l. line', '! Missing } inserted.\n<inserted text>\n}\nl.17 \\end{x}', [{ severity: 'error', file: null, line: 17, message: 'Missing } inserted.' }]],
    ['bang error without line in five lines', '! Emergency stop.\na\nb\nc\nd\ne\nl.9 x', [{ line: null }]],
    ['bare error', 'error: cannot find main.tex', [{ severity: 'error', file: null, line: null, message: 'cannot find main.tex' }]],
    ['halted on is not an issue', 'error: halted on potentially-recoverable error as specified', []],
    ['bare warning dropped', 'warning: something vague', []],
    ['CRLF lines', './a.tex:2: Bad thing\r\n', [{ file: 'a.tex', line: 2, message: 'Bad thing' }]],
    ['blank message dropped', './a.tex:2:   ', []],
    ['BibTeX repeated entry', 'Repeated entry---line 22 of file ./refs.bib\n : @article{smith2020\n :                  ,', [{ severity: 'error', file: 'refs.bib', line: 22, message: 'BibTeX: Repeated entry' }]],
    ['BibTeX line without a message', '---line 3 of file main.aux', []],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    const issues = parseCompileLog(text);
    expect(issues).toHaveLength(expected.length);
    expected.forEach((partial, i) => expect(issues[i]).toMatchObject(partial));
  });

  it('keeps at most 200 distinct issues', () => {
    const text = Array.from({ length: 250 }, (_, i) => `LaTeX Warning: number ${i}`).join('\n');
    expect(parseCompileLog(text)).toHaveLength(MAX_ISSUES);
  });

  it('marks a bibliography error in the .bbl as caused by the missing keys', () => {
    const text = [
      'Database file #1: ./lib.bib',
      'Warning--I didn\'t find a database entry for "b"',
      'Warning--I didn\'t find a database entry for "a"',
      "./main.bbl:3: LaTeX Error: Something's wrong--perhaps a missing \\item.",
    ].join('\n');
    const issues = parseCompileLog(text);
    expect(issues[0]).toMatchObject({ severity: 'error', file: 'lib.bib', message: 'Missing BibTeX entries: a, b.', detail: 'Add BibTeX entries for: a, b.' });
    expect(issues[1]).toMatchObject({
      file: 'main.bbl',
      jumpFile: 'lib.bib',
      jumpLine: 1,
      detail: 'The generated bibliography is empty or incomplete because BibTeX could not resolve 2 citation keys.',
    });
  });

  it('summarises more than five missing keys', () => {
    const text = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((k) => `Warning--I didn't find a database entry for "${k}"`).join('\n');
    expect(parseCompileLog(text)[0].message).toBe('Missing BibTeX entries: a, b, c, d, e, and 2 more.');
  });
});

describe('issueJumpTarget', () => {
  const issue = (file: string | null, message = 'x', line: number | null = 5): CompileIssue => ({ severity: 'error', file, line, message, count: 1 });
  it.each([
    [issue('sections/a.tex'), 'main.tex', { file: 'sections/a.tex', line: 5 }],
    [issue(null), 'main.tex', { file: 'main.tex', line: 5 }],
    [issue(null), null, null],
    [issue('main.blg'), 'main.tex', { file: 'references.bib', line: 1 }],
    [issue('main.aux', 'Bibliography not compatible'), 'main.tex', { file: 'references.bib', line: 1 }],
    [issue('main.toc'), 'main.tex', { file: 'main.tex', line: 1 }],
    [issue('main.toc'), null, null],
    [issue('a.tex', 'x', null), null, { file: 'a.tex', line: 1 }],
  ])('%# %o', (i, target, expected) => expect(issueJumpTarget(i, target)).toEqual(expected));
});
