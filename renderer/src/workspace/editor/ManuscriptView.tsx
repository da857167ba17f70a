import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef } from 'react';
import { keymap } from '@codemirror/view';
import { EditorView } from '@codemirror/view';
import { fileName } from '../tabs';
import { lineOfOffset, lineStartOffset } from './lines';
import { firstHeadingIndex, INCLUDE_LINE, type AssembledManuscript, type TypingLine } from './manuscript';
import { SourceEditor, type SourceEditorHandle } from './SourceEditor';
import { isSaveKey } from './EditorPane';
import { manuscriptFind } from './manuscriptFind';

export interface ManuscriptViewHandle {
  /** Selects `column`..`endColumn` of the line when given (a caret at its start otherwise). */
  revealVirtualLine(line: number, align?: 'start' | 'top', column?: number, endColumn?: number): boolean;
  currentSourcePosition(): { relFile: string; line: number } | null;
}

interface ManuscriptViewProps {
  assembled: AssembledManuscript;
  rootPath: string;
  getSource: (path: string) => string | undefined;
  onEditFile: (path: string, text: string) => void;
  onSave: () => void;
  onActiveHeadingChange?: (index: number) => void;
  conflictPaths?: string[];
  onResolve?: (path: string, choice: 'disk' | 'mine') => void;
  /** "Find citations" on a selection in any segment. */
  onFindCitations?: (text: string) => void;
  /** The include line the caret is on while the user types, kept as text until the caret leaves it. */
  onTypingLine?: (line: TypingLine | null) => void;
}


/**
 * The text of `path` with the edited segments' texts in their places. Several segments of one
 * file can change before the next render (a replace all), so the file is rebuilt from the text the
 * assembly was made of, from the end back so the earlier offsets hold. A file included twice has
 * two segments for one range: the one just edited (`latest`) is the one that counts.
 */
export function fileWithEdits(a: AssembledManuscript, source: string, path: string, texts: ReadonlyMap<number, string>, latest: number): string {
  const byRange = new Map<string, { start: number; end: number; text: string }>();
  for (const [k, text] of texts) {
    const s = a.segments[k];
    const key = s && `${s.sourceStart}:${s.sourceEnd}`;
    if (s?.path === path && (k === latest || !byRange.has(key))) byRange.set(key, { start: s.sourceStart, end: s.sourceEnd, text });
  }
  let file = source;
  for (const { start, end, text } of [...byRange.values()].sort((x, y) => y.start - x.start)) file = file.slice(0, start) + text + file.slice(end);
  return file;
}

/** The whole manuscript in one column: one editor per segment of the assembled text. */
export const ManuscriptView = forwardRef<ManuscriptViewHandle, ManuscriptViewProps>(function ManuscriptView(
  { assembled, rootPath, getSource, onEditFile, onSave, onActiveHeadingChange, onFindCitations, onTypingLine },
  ref,
) {
  const editors = useRef<(SourceEditorHandle | null)[]>([]);
  const column = useRef<HTMLDivElement | null>(null);
  const latest = useRef({ assembled, getSource, onEditFile });
  latest.current = { assembled, getSource, onEditFile };
  const focused = useRef<number | null>(null);
  // Segment texts edited since `of` was rendered: that assembly's offsets do not know them yet.
  const unrendered = useRef<{ of: AssembledManuscript | null; texts: Map<number, string> }>({ of: null, texts: new Map() });
  const { segments, text } = assembled;

  // Where the user's caret is in its file. A segment whose text changes under it (an include line
  // left turns into its file's text, which splits the segment) or that is mounted anew under a new
  // index loses the caret: it is put back at the same place in the file, in whichever segment now
  // holds it.
  const caret = useRef<{ view: EditorView; path: string; offset: number } | null>(null);
  const typingLine = useRef<TypingLine | null>(null);
  const reportTyping = (line: TypingLine | null) => {
    const was = typingLine.current;
    if (was === line || (was && line && was.path === line.path && was.lineStart === line.lineStart)) return;
    typingLine.current = line;
    onTypingLine?.(line);
  };
  const onCaret = (index: number, view: EditorView | null) => {
    const seg = latest.current.assembled.segments[index];
    if (!view || !seg) {
      caret.current = null;
      reportTyping(null);
      return;
    }
    const head = view.state.selection.main.head;
    caret.current = { view, path: seg.path, offset: seg.sourceStart + head };
    const line = view.state.doc.lineAt(head);
    reportTyping(INCLUDE_LINE.test(line.text) ? { path: seg.path, lineStart: seg.sourceStart + line.from } : null);
  };
  useEffect(() => {
    const at = caret.current;
    if (!at) return;
    const active = document.activeElement;
    const lost = !active || active === document.body;
    if (!lost && !at.view.hasFocus) return;
    // Two parts of one file never meet: a hidden include line lies between them.
    const index = assembled.segments.findIndex((s) => s.path === at.path && at.offset >= s.sourceStart && at.offset <= s.sourceEnd);
    const view = index >= 0 ? editors.current[index]?.view() : null;
    if (!view || (view === at.view && view.hasFocus)) return;
    caret.current = { ...at, view };
    view.focus();
    view.dispatch({ selection: { anchor: Math.min(at.offset - assembled.segments[index].sourceStart, view.state.doc.length) }, scrollIntoView: true });
  }, [assembled]);
  // Find runs over every segment; the segment showing the match counts as the focused one.
  const findIn = useMemo(
    () =>
      manuscriptFind(
        () => editors.current.map((e) => e?.view() ?? null),
        () => column.current,
        (index) => (focused.current = index),
      ),
    [],
  );

  const moveKeys = useMemo(
    () =>
      segments.map((_, index) =>
        keymap.of([
          {
            key: 'ArrowDown',
            run: (view: EditorView) => {
              const head = view.state.selection.main.head;
              if (view.state.doc.lineAt(head).number !== view.state.doc.lines) return false;
              const next = editors.current[index + 1]?.view();
              if (!next) return false;
              next.focus();
              next.dispatch({ selection: { anchor: 0 }, scrollIntoView: true });
              return true;
            },
          },
          {
            key: 'ArrowUp',
            run: (view: EditorView) => {
              if (view.state.doc.lineAt(view.state.selection.main.head).number !== 1) return false;
              const previous = editors.current[index - 1]?.view();
              if (!previous) return false;
              previous.focus();
              previous.dispatch({ selection: { anchor: previous.state.doc.length }, scrollIntoView: true });
              return true;
            },
          },
        ]),
      ),
    [segments.length],
  );
  const findKeys = useMemo(() => segments.map((_, index) => findIn(index)), [segments.length, findIn]);

  useImperativeHandle(ref, () => ({
    revealVirtualLine(line, align = 'start', fromColumn = 0, endColumn) {
      const { assembled: a } = latest.current;
      if (a.segments.length === 0 || !column.current) return false;
      const offset = line <= 1 ? 0 : (lineStartOffset(a.text, line) ?? a.text.length);
      let index = a.segments.findIndex((s) => offset >= s.virtualStart && offset < s.virtualEnd);
      if (index < 0) index = a.segments.length - 1;
      const segment = a.segments[index];
      const view = editors.current[index]?.view();
      if (!view) return false;
      const lineInSegment = Math.min(view.state.doc.lines, lineOfOffset(a.text.slice(segment.virtualStart), offset - segment.virtualStart));
      const at = view.state.doc.line(lineInSegment);
      const pos = at.from + Math.min(fromColumn, at.length);
      view.dispatch({ selection: { anchor: pos, head: endColumn === undefined ? pos : at.from + Math.min(endColumn, at.length) } });
      view.focus();
      const block = view.lineBlockAt(pos);
      const columnBox = column.current.getBoundingClientRect();
      const lineTop = view.documentTop + block.top - columnBox.top + column.current.scrollTop;
      column.current.scrollTop = Math.max(0, lineTop - (align === 'start' ? 12 : 0));
      return true;
    },
    currentSourcePosition() {
      const index = focused.current;
      const { assembled: a, getSource: get } = latest.current;
      if (index == null || !a.segments[index]) return null;
      const segment = a.segments[index];
      const source = get(segment.path);
      const view = editors.current[index]?.view();
      if (source === undefined || !view) return null;
      const caretLine = view.state.doc.lineAt(view.state.selection.main.head).number;
      return { relFile: segment.path, line: lineOfOffset(source, segment.sourceStart) + caretLine - 1 };
    },
  }));

  const onScroll = () => {
    if (!onActiveHeadingChange || !column.current) return;
    const top = column.current.getBoundingClientRect().top + 12;
    let active = 0;
    column.current.querySelectorAll<HTMLElement>('[data-segment]').forEach((el, i) => {
      if (el.getBoundingClientRect().top <= top) active = i;
    });
    onActiveHeadingChange(firstHeadingIndex(latest.current.assembled, active));
  };

  return (
    <div
      ref={column}
      className="ws-manuscript"
      aria-label="Manuscript"
      onScroll={onScroll}
      onKeyDownCapture={(event) => {
        if (!isSaveKey(event)) return;
        event.preventDefault();
        event.stopPropagation();
        onSave();
      }}
    >
      <div className="ws-manuscript-column">
        {segments.map((segment, index) => (
          <div key={`${index}:${segment.path}`} data-segment={index} data-path={segment.path}>
            {(index === 0 ? segment.path !== rootPath : segments[index - 1].path !== segment.path) && <div className="ws-segment-divider">{fileName(segment.path)}</div>}
            <SourceEditor
              ref={(handle) => {
                editors.current[index] = handle;
              }}
              path={rootPath}
              lineNumbers={false}
              value={text.slice(segment.virtualStart, segment.virtualEnd)}
              extraKeys={[moveKeys[index], findKeys[index]]}
              onFindCitations={onFindCitations}
              onFocus={() => (focused.current = index)}
              onCaret={(view) => onCaret(index, view)}
              onChange={(typed) => {
                const { assembled: a, getSource: get, onEditFile: edit } = latest.current;
                const seg = a.segments[index];
                const source = seg && get(seg.path);
                if (!seg || source === undefined) return;
                if (unrendered.current.of !== a) unrendered.current = { of: a, texts: new Map() };
                const { texts } = unrendered.current;
                if ((texts.get(index) ?? a.text.slice(seg.virtualStart, seg.virtualEnd)) === typed) return;
                texts.set(index, typed);
                edit(seg.path, fileWithEdits(a, source, seg.path, texts, index));
              }}
            />
          </div>
        ))}
      </div>
    </div>
  );
});
