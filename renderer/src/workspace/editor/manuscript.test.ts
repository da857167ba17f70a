import { describe, expect, it } from 'vitest';
import { assembleManuscript, firstHeadingIndex, includeTargets, outlineItems, outlineNumbers, resolveInclude, virtualLineFor } from './manuscript';

const files = (map: Record<string, string>) => (path: string) => map[path];

describe('assembleManuscript', () => {
  it('splices included files in place and leaves the include lines out', () => {
    const src = files({
      'main.tex': 'A\n\\input{chapters/one}\nB\n',
      'chapters/one.tex': 'one\n  \\include{two}\n',
      'chapters/two.tex': 'two\n',
    });
    const a = assembleManuscript('main.tex', src);
    expect(a.text).toBe('A\none\ntwo\nB\n');
    expect(a.segments.map((s) => [s.path, s.sourceStart, s.sourceEnd])).toEqual([
      ['main.tex', 0, 2],
      ['chapters/one.tex', 0, 4],
      ['chapters/two.tex', 0, 4],
      ['main.tex', 23, 25],
    ]);
    for (const s of a.segments) expect(a.text.slice(s.virtualStart, s.virtualEnd)).toBe(src(s.path)!.slice(s.sourceStart, s.sourceEnd));
  });

  it.each([
    ['itself', { 'main.tex': 'x\n\\input{main}\ny' }, 'x\ny'],
    ['a cycle', { 'main.tex': 'm\n\\input{a}\n', 'a.tex': 'a\n\\input{b}\n', 'b.tex': 'b\n\\input{main}\n\\input{a}\n' }, 'm\na\nb\n'],
    ['a missing file', { 'main.tex': 'm\n\\input{gone}\nend' }, 'm\nend'],
  ])('never repeats or fails on %s', (_n, map, text) => {
    expect(assembleManuscript('main.tex', files(map)).text).toBe(text);
  });

  it('keeps an include line as text while it names no file of the project', () => {
    const src = files({ 'main.tex': 'A\n\\input{\\section{Start}\n\\input{one}\nB\n', 'one.tex': 'one\n' });
    const isFile = (path: string) => path === 'one.tex';
    const a = assembleManuscript('main.tex', src, isFile);
    expect(a.text).toBe('A\n\\input{\\section{Start}\none\nB\n');
    for (const s of a.segments) expect(a.text.slice(s.virtualStart, s.virtualEnd)).toBe(src(s.path)!.slice(s.sourceStart, s.sourceEnd));
    // Once the named file exists the line becomes an include.
    expect(assembleManuscript('main.tex', files({ 'main.tex': '\\input{gone}\n', 'gone.tex': 'g\n' }), () => true).text).toBe('g\n');
  });

  it('keeps the include line being typed as text, and only that line of that file', () => {
    const src = files({ 'main.tex': 'A\n\\input{one}\n\\input{one}\n', 'one.tex': '\\input{one2}\n', 'one2.tex': 'deep\n' });
    // The second include of main.tex (line start 14) is being typed; the first one and one.tex's line at the same offset 0 are not.
    const a = assembleManuscript('main.tex', src, undefined, { path: 'main.tex', lineStart: 14 });
    expect(a.text).toBe('A\ndeep\n\\input{one}\n');
    expect(assembleManuscript('main.tex', src, undefined, { path: 'one.tex', lineStart: 0 }).text).toBe('A\n\\input{one2}\n\\input{one2}\n');
    expect(assembleManuscript('main.tex', src, undefined, null).text).toBe('A\ndeep\ndeep\n');
  });

  it('lets the same file appear twice when it is not its own ancestor', () => {
    expect(assembleManuscript('main.tex', files({ 'main.tex': '\\input{p}\n\\input{p}\n', 'p.tex': 'p\n' })).text).toBe('p\np\n');
  });

  it('is empty without the main file', () => {
    expect(assembleManuscript('main.tex', files({}))).toEqual({ text: '', segments: [] });
  });
});

describe('includes and outline', () => {
  it.each([
    ['main.tex', 'chapters/one', 'chapters/one.tex'],
    ['main.tex', 'figs/plot.pgf', 'figs/plot.pgf'],
    ['sec/a.tex', ' b ', 'sec/b.tex'],
  ])('%s includes %s as %s', (from, arg, path) => expect(resolveInclude(from, arg)).toBe(path));

  it.each([
    ['a path from the project folder', ['chapters/one/table.tex'], 'chapters/one/table', 'chapters/one/table.tex'],
    ['a path beside the file', ['chapters/one/table.tex'], 'table', 'chapters/one/table.tex'],
    ['both: beside the file first', ['table.tex', 'chapters/one/table.tex'], 'table', 'chapters/one/table.tex'],
    ['neither', [], 'chapters/one/table', 'chapters/one/chapters/one/table.tex'],
  ])('a chapter in a sub-folder inputs %s', (_n, existing, arg, path) => {
    const isFile = (p: string) => existing.includes(p);
    expect(resolveInclude('chapters/one/one.tex', arg, isFile)).toBe(path);
  });

  it('splices a file a chapter of a sub-folder inputs by its path from the project folder', () => {
    const src = files({
      'main.tex': 'A\n\\include{chapters/one/one}\nB\n',
      'chapters/one/one.tex': 'one\n\\input{chapters/one/table}\n',
      'chapters/one/table.tex': 'table\n',
    });
    const isFile = (p: string) => src(p) !== undefined;
    expect(assembleManuscript('main.tex', src, isFile).text).toBe('A\none\ntable\nB\n');
    expect(includeTargets('chapters/one/one.tex', src('chapters/one/one.tex')!, isFile)).toEqual(['chapters/one/table.tex']);
  });

  it('reads includes of \\input, \\include and \\subfile only at line starts', () => {
    expect(includeTargets('main.tex', '\\input{a}\n x \\input{b}\n\t\\subfile{c}\n\\include {d}')).toEqual(['a.tex', 'c.tex', 'd.tex']);
  });

  it('numbers sections and follows one level of includes', () => {
    const items = outlineItems('main.tex', '\\section{A}\n\\subsection{B}\n\\section*{}\n\\input{x}\n\\section{C}', files({ 'x.tex': '\\subsubsection{X}\n\\input{y}', 'y.tex': '\\section{Y}' }));
    expect(items.map((i) => [i.label, i.depth, i.line, i.path])).toEqual([
      ['A', 0, 1, 'main.tex'],
      ['B', 1, 2, 'main.tex'],
      ['X', 2, 1, 'x.tex'],
      ['C', 0, 5, 'main.tex'],
    ]);
    expect(outlineNumbers(items)).toEqual(['1', '1.1', '1.1.1', '2']);
    expect(outlineNumbers([{ label: 'deep', depth: 2, line: 1, path: 'a' }])).toEqual(['1.1.1']);
  });
});

describe('the heading index the manuscript view highlights', () => {
  it('counts only headings the outline lists, so a heading with an empty label shifts nothing', () => {
    const src = files({ 'main.tex': '\\section*{}\n\\section{A}\n\\input{s}\n\\section{C}\n', 's.tex': '\\section{B}\n' });
    const a = assembleManuscript('main.tex', src);
    const items = outlineItems('main.tex', src('main.tex')!, src);
    expect(items.map((i) => i.label)).toEqual(['A', 'B', 'C']);
    const at = (path: string) => a.segments.findIndex((s) => s.path === path && a.text.slice(s.virtualStart, s.virtualEnd).includes('section{'));
    expect(items[firstHeadingIndex(a, at('s.tex'))].label).toBe('B');
    expect(items[firstHeadingIndex(a, a.segments.length - 1)].label).toBe('C');
  });
});

describe('virtualLineFor', () => {
  const src = files({ 'main.tex': 'A\n\\input{s}\nB\nC\n', 's.tex': 's1\ns2\n' });
  const a = assembleManuscript('main.tex', src);
  it.each([
    ['s.tex', 2, 3],
    ['main.tex', 1, 1],
    ['main.tex', 3, 4],
    ['main.tex', 2, 4], // the include line itself maps to the text after it
    ['main.tex', 0, null],
    ['main.tex', 99, null],
  ])('%s:%d -> %s', (path, line, expected) => expect(virtualLineFor(a, path, src(path)!, line)).toBe(expected));
});
