import { describe, expect, it } from 'vitest';
import { renameSelection } from './FileTree';
import { matchParts, searchSummary } from './ProjectSearchPanel';

describe('search results', () => {
  it('shifts the highlight by the removed leading blanks', () => {
    expect(matchParts({ line: 3, column: 10, endColumn: 13, preview: '    let x = foo(1);' })).toEqual(['let x ', '= f', 'oo(1);']);
    expect(matchParts({ line: 1, column: 1, endColumn: 3, preview: '    ab' })).toEqual(['', '', 'ab']);
  });
  it.each([
    [{ files: [], totalMatches: 0, truncated: false }, 'No results'],
    [{ files: [{ path: 'a', matches: [] }], totalMatches: 1, truncated: false }, '1 result in 1 file'],
    [{ files: [{ path: 'a', matches: [] }, { path: 'b', matches: [] }], totalMatches: 2000, truncated: true }, '2000 results in 2 files (showing first matches)'],
  ])('%#: %s', (result, text) => expect(searchSummary(result)).toBe(text));
});

describe('rename selection', () => {
  it.each([
    ['main.tex', false, [0, 4]],
    ['.latexmkrc', false, [0, 10]],
    ['archive.tar.gz', false, [0, 11]],
    ['v1.2', true, [0, 4]],
  ])('%s', (name, isDir, range) => expect(renameSelection(name, isDir as boolean)).toEqual(range));
});
