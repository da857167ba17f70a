import { useEffect, useRef } from 'react';
import { EditorState } from '@codemirror/state';
import { EditorView, lineNumbers } from '@codemirror/view';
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
});

/** A read-only unified diff of one file: the version's text over the text before it. */
export function VersionMergeView({ pair, path }: { pair: VersionFilePair; path: string }) {
  const host = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!host.current) return;
    const view = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: pair.modified,
        extensions: [
          lineNumbers(),
          languageFor(/\.(tex|bib|cls|sty)$/i.test(path) ? path : `${path}.txt`),
          EditorView.lineWrapping,
          EditorState.readOnly.of(true),
          EditorView.editable.of(false),
          unifiedMergeView({ original: pair.original, mergeControls: false, highlightChanges: true, gutter: true, collapseUnchanged: { margin: 3, minSize: 4 } }),
          mergeTheme,
        ],
      }),
    });
    return () => view.destroy();
  }, [pair, path]);
  return <div ref={host} className="vh-merge" data-path={path} />;
}
