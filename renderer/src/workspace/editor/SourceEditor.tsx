import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import { EditorState, StateEffect, StateField, Transaction, type Extension } from '@codemirror/state';
import { EditorView, showTooltip, type Tooltip } from '@codemirror/view';
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from '@codemirror/language';
import { stex } from '@codemirror/legacy-modes/mode/stex';
import { tags } from '@lezer/highlight';
import { yCollab } from 'y-codemirror.next';
import { changedRange } from '../collab/collabDocument';
import type { CollabBinding } from '../collab/useCollabBinding';
import { editorSetup } from './setup';

export interface SourceEditorHandle {
  insertAtCursor(text: string): boolean;
  currentSelection(): { from: number; to: number } | null;
  revealMatch(line: number, column?: number, endColumn?: number, align?: 'nearest' | 'start' | 'center' | 'end'): boolean;
  focus(): void;
  view(): EditorView | null;
}

export interface SourceEditorProps {
  value: string;
  onChange: (text: string) => void;
  path: string;
  lineNumbers?: boolean;
  onFindCitations?: (text: string) => void;
  /** Extra keys and extensions (ManuscriptView moves between segments and finds across them with these). */
  extraKeys?: Extension;
  onFocus?: () => void;
  /** The editor after a keystroke or click of the user's that moved the caret or edited; null on blur. */
  onCaret?: (view: EditorView | null) => void;
  className?: string;
  /** Bound to a live session's shared text: the editor follows it and leaves the buffer alone. */
  collab?: CollabBinding | null;
}

const texHighlight = HighlightStyle.define([
  { tag: [tags.tagName, tags.special(tags.variableName)], color: 'var(--syntax-command)' },
  { tag: tags.comment, color: 'var(--syntax-comment)', fontStyle: 'italic' },
  { tag: tags.bracket, color: 'var(--syntax-punct)' },
  { tag: tags.atom, color: 'var(--syntax-math)' },
  { tag: [tags.number, tags.string], color: 'var(--syntax-literal)' },
  { tag: [tags.keyword, tags.standard(tags.variableName)], color: 'var(--syntax-keyword)' },
  { tag: tags.invalid, color: 'var(--syntax-invalid)' },
]);

const isTex = (path: string) => /\.(tex|bib|cls|sty)$/i.test(path);
const citable = (path: string) => /\.(tex|md|markdown)$/i.test(path);

/** TeX sources get the stex mode and its colours; every other file (Markdown too) is plain, wrapped text. */
export function languageFor(path: string): Extension {
  if (isTex(path)) return [StreamLanguage.define(stex), syntaxHighlighting(texHighlight), EditorView.lineWrapping];
  return EditorView.lineWrapping;
}

const theme = EditorView.theme({
  '&': { backgroundColor: 'transparent', height: '100%', fontSize: 'var(--text-body)' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.65' },
  '.cm-gutters': { border: 'none', backgroundColor: 'transparent', color: 'var(--text-tertiary)' },
  '.cm-activeLine': { backgroundColor: 'color-mix(in srgb, var(--accent) 6%, transparent)' },
  '.cm-activeLineGutter': { backgroundColor: 'color-mix(in srgb, var(--accent) 6%, transparent)' },
  '.cm-cursor': { borderLeftColor: 'var(--accent)' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: 'color-mix(in srgb, var(--accent) 18%, transparent) !important' },
});

export const FIND_CITATIONS_LEAD = 'Find citations from my reference library for this passage:';
export function findCitationsPrompt(selection: string): string {
  return [
    FIND_CITATIONS_LEAD,
    '',
    '"""',
    selection.trim(),
    '"""',
    '',
    'Search my library and suggest the most relevant references. For each, give the citekey, a one-line reason it fits, and where in the passage it supports. If nothing in my library fits, say so plainly.',
  ].join('\n');
}

// Whether this editor has the focus: of the manuscript's segments only the focused one
// shows its selection's bubble, the others keep their selection without it.
const setFocused = StateEffect.define<boolean>();
const focused = StateField.define<boolean>({
  create: () => false,
  update: (value, tr) => tr.effects.reduce((v, effect) => (effect.is(setFocused) ? effect.value : v), value),
});

function citationTooltip(onFind: (text: string) => void): Extension {
  const tooltipFor = (state: EditorState): Tooltip | null => {
    const range = state.selection.main;
    if (range.empty || !state.field(focused)) return null;
    const text = state.sliceDoc(range.from, range.to);
    if (text.trim() === '') return null;
    return {
      pos: range.head,
      above: true,
      create: () => {
        const dom = document.createElement('button');
        dom.type = 'button';
        dom.className = 'ws-find-citations';
        dom.textContent = '✦ Find citations';
        dom.addEventListener('mousedown', (event) => {
          event.preventDefault();
          onFind(text);
        });
        return { dom };
      },
    };
  };
  return [
    focused,
    EditorView.focusChangeEffect.of((_, focusing) => setFocused.of(focusing)),
    StateField.define<Tooltip | null>({
      create: tooltipFor,
      update: (value, tr) => (tr.docChanged || tr.selection || tr.effects.some((e) => e.is(setFocused)) ? tooltipFor(tr.state) : value),
      provide: (field) => showTooltip.from(field),
    }),
  ];
}

/** The editor of one file: CodeMirror with the stex mode for TeX sources. */
export const SourceEditor = forwardRef<SourceEditorHandle, SourceEditorProps>(function SourceEditor(
  { value, onChange, path, lineNumbers = true, onFindCitations, extraKeys, onFocus, onCaret, className = '', collab = null },
  ref,
) {
  const host = useRef<HTMLDivElement | null>(null);
  const viewRef = useRef<EditorView | null>(null);
  // The editor is built once per file; its listeners call the latest props.
  const props = useRef({ onChange, onFocus, onCaret, onFindCitations });
  props.current = { onChange, onFocus, onCaret, onFindCitations };

  useEffect(() => {
    if (!host.current) return;
    const extensions: Extension[] = [
      editorSetup,
      theme,
      languageFor(path),
      EditorView.updateListener.of((update) => {
        if (update.docChanged && !collab) props.current.onChange(update.state.doc.toString());
        if (update.focusChanged && update.view.hasFocus) props.current.onFocus?.();
        if (update.focusChanged && !update.view.hasFocus) props.current.onCaret?.(null);
        else if ((update.docChanged || update.selectionSet) && update.transactions.some((tr) => tr.annotation(Transaction.userEvent) !== undefined)) props.current.onCaret?.(update.view);
      }),
    ];
    if (!lineNumbers) extensions.push(EditorView.theme({ '.cm-gutters': { display: 'none' }, '.cm-activeLine': { backgroundColor: 'transparent !important' } }));
    if (citable(path)) extensions.push(citationTooltip((text) => props.current.onFindCitations?.(text)));
    if (extraKeys) extensions.unshift(extraKeys);
    if (collab) extensions.push(yCollab(collab.text, collab.awareness, { undoManager: collab.undoManager }));
    const doc = collab ? collab.text.toString() : value;
    const view = new EditorView({ parent: host.current, state: EditorState.create({ doc, extensions }) });
    viewRef.current = view;
    return () => {
      view.destroy();
      viewRef.current = null;
    };
    // The editor is rebuilt per path (callers key it); the value is synced below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, lineNumbers, collab]);

  useEffect(() => {
    const view = viewRef.current;
    if (!view || collab) return;
    // Only the part that differs is replaced, so the caret, the selection, the scroll position and
    // the agent's marks outside it stay where they were when the file changes on disk.
    // Kept out of the undo history: Ctrl+Z undoes the user's typing, never a change made elsewhere
    // (a reload from disk, another segment's edit, an include line the manuscript now hides).
    const range = changedRange(view.state.doc.toString(), value);
    if (range) {
      view.dispatch({
        changes: { from: range.start, to: range.endA, insert: value.slice(range.start, range.endB) },
        annotations: Transaction.addToHistory.of(false),
      });
    }
  }, [value]);

  useImperativeHandle(ref, () => ({
    insertAtCursor(text) {
      const view = viewRef.current;
      if (!view) return false;
      const range = view.state.selection.main;
      view.dispatch({ changes: { from: range.from, to: range.to, insert: text }, selection: { anchor: range.from + text.length } });
      view.focus();
      return true;
    },
    currentSelection() {
      const range = viewRef.current?.state.selection.main;
      return range ? { from: range.from, to: range.to } : null;
    },
    revealMatch(line, column = 0, endColumn, align = 'nearest') {
      const view = viewRef.current;
      if (!view || line < 1 || line > view.state.doc.lines) return false;
      const at = view.state.doc.line(line);
      const from = at.from + Math.min(column, at.length);
      const to = endColumn === undefined ? from : at.from + Math.min(endColumn, at.length);
      view.dispatch({ selection: { anchor: from, head: to }, effects: EditorView.scrollIntoView(from, { y: align }) });
      view.focus();
      return true;
    },
    focus: () => viewRef.current?.focus(),
    view: () => viewRef.current,
  }));

  return <div ref={host} className={`ws-source-editor ${className}`} data-path={path} />;
});
