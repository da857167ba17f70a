// The one way the workspace shows a place in a source file: a pending target that the
// manuscript view or the file's editor consumes on the next frame once it is mounted and
// the file is loaded. Outline rows, search matches, log problems and PDF double-clicks all
// come through here.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { virtualLineFor, type AssembledManuscript } from './manuscript';
import type { ManuscriptViewHandle } from './ManuscriptView';
import type { SourceEditorHandle } from './SourceEditor';

export interface RevealTarget {
  path: string;
  line: number;
  column: number;
  endColumn?: number;
  align: 'start' | 'nearest';
  /** Where it is shown: in the assembled manuscript or in the file's own editor. */
  where: 'manuscript' | 'editor';
}

export interface RevealDeps {
  mainTex: string | null;
  assembled: AssembledManuscript;
  getSource: (path: string) => string | undefined;
  activePath: string | null;
  showingManuscript: boolean;
  editorRef: RefObject<SourceEditorHandle | null>;
  manuscriptRef: RefObject<ManuscriptViewHandle | null>;
  showManuscript: () => void;
  openEditorPreviewTab: (path: string) => void;
  openFilePreview: (path: string) => void;
}

export interface Reveal {
  /** Shows a source line: in the manuscript when the file is part of it, else in its own tab. */
  onRevealSource: (relPath: string, line: number) => void;
  /** Opens a search match's file as a preview tab and selects the match. */
  openSearchMatch: (path: string, match: { line: number; column: number; endColumn: number }) => void;
  /** Shows a line of a file that is already open in the active editor, or as `onRevealSource` does. */
  revealOutlineRow: (path: string, line: number) => void;
  clear: () => void;
}

export function useReveal(deps: RevealDeps): Reveal {
  const { assembled, getSource, activePath, showingManuscript, editorRef, manuscriptRef } = deps;
  const pending = useRef<RevealTarget | null>(null);
  const [request, setRequest] = useState(0);
  const latest = useRef(deps);
  latest.current = deps;

  const ask = useCallback((target: RevealTarget) => {
    pending.current = target;
    setRequest((n) => n + 1);
  }, []);

  const onRevealSource = useCallback(
    (relPath: string, line: number) => {
      const d = latest.current;
      const source = d.getSource(relPath);
      const mapped = !!d.mainTex && d.assembled.segments.length > 0 && source !== undefined && virtualLineFor(d.assembled, relPath, source, line) !== null;
      ask({ path: relPath, line, column: 0, endColumn: 0, align: 'start', where: mapped ? 'manuscript' : 'editor' });
      if (mapped) d.showManuscript();
      else d.openFilePreview(relPath);
    },
    [ask],
  );

  const openSearchMatch = useCallback(
    (path: string, match: { line: number; column: number; endColumn: number }) => {
      const d = latest.current;
      ask({ path, line: match.line, column: match.column, endColumn: match.endColumn, align: 'nearest', where: path === d.mainTex ? 'manuscript' : 'editor' });
      d.openEditorPreviewTab(path);
    },
    [ask],
  );

  const revealOutlineRow = useCallback(
    (path: string, line: number) => {
      const d = latest.current;
      if (!d.showingManuscript && path === d.activePath) ask({ path, line, column: 0, endColumn: 0, align: 'start', where: 'editor' });
      else onRevealSource(path, line);
    },
    [ask, onRevealSource],
  );

  // Consumes the target once its view can show it; a target that cannot exist is dropped.
  useEffect(() => {
    const target = pending.current;
    if (!target) return;
    let run: (() => boolean | null) | null = null;
    if (target.where === 'manuscript') {
      const source = getSource(target.path);
      if (!showingManuscript || source === undefined) return;
      const virtual = virtualLineFor(assembled, target.path, source, target.line);
      if (virtual === null) {
        pending.current = null;
        return;
      }
      run = () => (manuscriptRef.current?.revealVirtualLine(virtual, 'start', target.column, target.endColumn) ? true : null);
    } else {
      if (target.path !== activePath || getSource(target.path) === undefined) return;
      run = () => {
        const editor = editorRef.current;
        return editor?.view() ? editor.revealMatch(target.line, target.column, target.endColumn, target.align) : null;
      };
    }
    const frame = requestAnimationFrame(() => {
      if (pending.current !== target) return;
      // null: the view is not mounted yet, try again on the next change; false: no such line.
      if (run!() !== null) pending.current = null;
    });
    return () => cancelAnimationFrame(frame);
  }, [request, showingManuscript, assembled, activePath, getSource, editorRef, manuscriptRef]);

  const clear = useCallback(() => {
    pending.current = null;
  }, []);

  return { onRevealSource, openSearchMatch, revealOutlineRow, clear };
}
