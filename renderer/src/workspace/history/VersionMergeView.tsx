import { useEffect, useRef } from 'react';
import { EditorState, RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, EditorView, lineNumbers } from '@codemirror/view';
import { unifiedMergeView } from '@codemirror/merge';
import { languageFor } from '../editor/SourceEditor';
import type { VersionFilePair } from '../../bridge/versions';

const mergeTheme = EditorView.theme({
  '&': { backgroundColor: 'transparent', fontSize: 'var(--text-body)' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.6' },
  '.cm-gutters': { border: 'none', backgroundColor: 'transparent', color: 'var(--text-tertiary)' },
  '.cm-changedLine': { backgroundColor: 'color-mix(in srgb, var(--color-success) 12%, transparent) !important' },
  '.cm-deletedChunk': { backgroundColor: 'color-mix(in srgb, var(--color-error) 10%, transparent) !important' },
  // The library's own marks (U+299A) are in no font a Debian desktop installs by default.
  '.cm-collapsedLines:before': { content: '"┆"' },
  '.cm-collapsedLines:after': { content: '"┆"' },
  '.vh-removedLine': { backgroundColor: 'color-mix(in srgb, var(--color-error) 10%, transparent)' },
});

/**
 * Every line marked with `className`: a file added or removed whole is shown as its text alone. The
 * library's diff against an empty side shows a line that is in neither version (an empty removed
 * line above an added file without a final line break, an empty added line below a removed one).
 */
function wholeFile(className: string): Extension {
  const line = Decoration.line({ class: className });
  return EditorView.decorations.compute(['doc'], (state) => {
    const marks = new RangeSetBuilder<Decoration>();
    for (let n = 1; n <= state.doc.lines; n++) marks.add(state.doc.line(n).from, state.doc.line(n).from, line);
    return marks.finish();
  });
}

/** A read-only unified diff of one file: the version's text over the text before it. */
export function VersionMergeView({ pair, path }: { pair: VersionFilePair; path: string }) {
  const host = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!host.current) return;
    const added = pair.original === '' && pair.modified !== '';
    const removed = pair.modified === '' && pair.original !== '';
    const diff = added
      ? wholeFile('cm-changedLine')
      : removed
        ? wholeFile('vh-removedLine')
        : unifiedMergeView({ original: pair.original, mergeControls: false, highlightChanges: true, gutter: true, collapseUnchanged: { margin: 3, minSize: 4 } });
    const view = new EditorView({
      parent: host.current,
      state: EditorState.create({
        // A whole file's final line break ends its last line; it starts no line of its own.
        doc: removed ? pair.original.replace(/\n$/, '') : added ? pair.modified.replace(/\n$/, '') : pair.modified,
        extensions: [
          lineNumbers(),
          languageFor(/\.(tex|bib|cls|sty)$/i.test(path) ? path : `${path}.txt`),
          EditorView.lineWrapping,
          EditorState.readOnly.of(true),
          EditorView.editable.of(false),
          diff,
          mergeTheme,
        ],
      }),
    });
    return () => view.destroy();
  }, [pair, path]);
  return <div ref={host} className="vh-merge" data-path={path} />;
}
