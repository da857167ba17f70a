import { describe, expect, it } from 'vitest';
import { EditorState } from '@codemirror/state';
import { SearchQuery } from '@codemirror/search';
import { findAcross } from './manuscriptFind';
import { assembleManuscript } from './manuscript';
import { fileWithEdits } from './ManuscriptView';

const states = (...docs: (string | null)[]) => docs.map((doc) => (doc === null ? null : EditorState.create({ doc })));
const q = (search: string, spec: Partial<ConstructorParameters<typeof SearchQuery>[0]> = {}) => new SearchQuery({ search, ...spec });
// The matched text, to read the cases at a glance.
const seen = (docs: (string | null)[], m: ReturnType<typeof findAcross>) => m && [m.segment, docs[m.segment]!.slice(m.from, m.to), m.from];

describe('findAcross', () => {
  const docs = ['intro: no word here\n', 'one fox\nand a fox\n', 'nothing\n', 'last fox\n'];
  const cases: [string, number, number, number, boolean, ReturnType<typeof seen>][] = [
    // name, segment, from, to, forward, expected [segment, text, from]
    ['from a segment without the word to the next segment holding it', 0, 0, 0, true, [1, 'fox', 4]],
    ['after a match, to the next one in the same segment', 1, 4, 7, true, [1, 'fox', 14]],
    ['past the segment end, over a segment without it, into a later one', 1, 14, 17, true, [3, 'fox', 5]],
    ['past the last segment, wrapping to the first match of the manuscript', 3, 5, 8, true, [1, 'fox', 4]],
    ['backward from a segment start, into the previous segment holding it', 3, 5, 8, false, [1, 'fox', 14]],
    ['backward before the first match, wrapping to the last one', 1, 4, 7, false, [3, 'fox', 5]],
    ['backward from a caret in the middle of a segment', 1, 10, 10, false, [1, 'fox', 4]],
  ];
  it.each(cases)('%s', (_, segment, from, to, forward, expected) => {
    expect(seen(docs, findAcross(states(...docs), q('fox'), { segment, from, to }, forward))).toEqual(expected);
  });

  it('comes back to the only match when the manuscript has one', () => {
    const d = ['a\n', 'b fox\n', 'c\n'];
    expect(seen(d, findAcross(states(...d), q('fox'), { segment: 1, from: 2, to: 5 }, true))).toEqual([1, 'fox', 2]);
    expect(seen(d, findAcross(states(...d), q('fox'), { segment: 1, from: 2, to: 5 }, false))).toEqual([1, 'fox', 2]);
  });

  it('finds nothing for a word absent from every segment, an empty query, or no segments', () => {
    expect(findAcross(states(...docs), q('wolf'), { segment: 0, from: 0, to: 0 }, true)).toBeNull();
    expect(findAcross(states(...docs), q(''), { segment: 0, from: 0, to: 0 }, true)).toBeNull();
    expect(findAcross([], q('fox'), { segment: 0, from: 0, to: 0 }, true)).toBeNull();
  });

  it('skips segments whose editor is not built', () => {
    const d = ['a\n', null, 'fox\n'];
    expect(seen(d, findAcross(states(...d), q('fox'), { segment: 0, from: 0, to: 0 }, true))).toEqual([2, 'fox', 0]);
  });

  it('keeps the query options: case, whole word and regular expressions', () => {
    const d = ['Foxes and a Fox\n', 'fox\n'];
    expect(seen(d, findAcross(states(...d), q('fox', { caseSensitive: true }), { segment: 0, from: 0, to: 0 }, true))).toEqual([1, 'fox', 0]);
    expect(seen(d, findAcross(states(...d), q('fox', { wholeWord: true }), { segment: 0, from: 0, to: 0 }, true))).toEqual([0, 'Fox', 12]);
    expect(seen(d, findAcross(states(...d), q('F\\w+s', { regexp: true }), { segment: 1, from: 0, to: 0 }, true))).toEqual([0, 'Foxes', 0]);
  });

  it('steps over empty matches instead of standing still', () => {
    const d = ['abc\n', 'xx\n'];
    expect(seen(d, findAcross(states(...d), q('x*', { regexp: true }), { segment: 0, from: 0, to: 0 }, true))).toEqual([1, 'xx', 0]);
  });

  it('clamps a selection past a segment end (the segment shrank)', () => {
    const d = ['fox\n', 'fox\n'];
    expect(seen(d, findAcross(states(...d), q('fox'), { segment: 0, from: 99, to: 99 }, true))).toEqual([1, 'fox', 0]);
    expect(seen(d, findAcross(states(...d), q('fox'), { segment: 1, from: 99, to: 99 }, false))).toEqual([1, 'fox', 0]);
  });
});

describe('fileWithEdits', () => {
  const FILES: Record<string, string> = {
    'main.tex': 'Top fox.\n\\input{intro}\nMiddle fox.\n\\input{intro}\nEnd fox.\n',
    'intro.tex': 'Intro fox.\n',
  };
  const a = assembleManuscript('main.tex', (p) => FILES[p]);
  // Segments: 0 main "Top", 1 intro, 2 main "Middle", 3 intro again, 4 main "End".
  const slice = (k: number) => a.text.slice(a.segments[k].virtualStart, a.segments[k].virtualEnd);
  const edited = (...ks: number[]) => new Map(ks.map((k) => [k, slice(k).replaceAll('fox', 'wolves')]));

  it('has the fixture it expects', () => {
    expect(a.segments.map((s) => s.path)).toEqual(['main.tex', 'intro.tex', 'main.tex', 'intro.tex', 'main.tex']);
  });

  it.each([
    // name, edited segments, the segment just edited, path, expected file
    ['every segment of one file edited before the next render keeps every edit', [0, 2, 4], 4, 'main.tex', 'Top wolves.\n\\input{intro}\nMiddle wolves.\n\\input{intro}\nEnd wolves.\n'],
    ['a later segment edited first and an earlier one after it', [4, 0], 0, 'main.tex', 'Top wolves.\n\\input{intro}\nMiddle fox.\n\\input{intro}\nEnd wolves.\n'],
    ["another file's edits stay out of this file", [1, 2], 2, 'main.tex', 'Top fox.\n\\input{intro}\nMiddle wolves.\n\\input{intro}\nEnd fox.\n'],
    ['a file included twice, both of its segments edited, is written once', [1, 3], 3, 'intro.tex', 'Intro wolves.\n'],
  ] as const)('%s', (_name, ks, latest, path, expected) => {
    expect(fileWithEdits(a, FILES[path], path, edited(...ks), latest)).toBe(expected);
  });

  it('takes the text just typed in a file included twice, not the other copy', () => {
    const texts = new Map([
      [1, 'Intro fox, old copy.\n'],
      [3, 'Intro fox, just typed.\n'],
    ]);
    expect(fileWithEdits(a, FILES['intro.tex'], 'intro.tex', texts, 3)).toBe('Intro fox, just typed.\n');
    expect(fileWithEdits(a, FILES['intro.tex'], 'intro.tex', texts, 1)).toBe('Intro fox, old copy.\n');
  });
});
