import { useEffect } from 'react';
import { StateEffect } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { agentEditRanges, dispatchFociStaggered, editFoci, onAgentEdit, onAgentFocus, presenceLabel, sameRoot } from '../../agent';
import { AgentCursorLayer, showAgentFocus, showAgentMarks, type AgentMarkState } from './agentPresence';

export const EDIT_FOCUS_STAGGER_MS = 180;
export const EDITING_MARK_MS = 30_000;
export const SETTLED_MARK_MS = 2200;
export const READ_FOCUS_MS = 4500;

/**
 * Follows the agent in the editor of one file: marks over what it edits (when presence is
 * visible), a tint over the lines it reads, and its cursor.
 */
export function useAgentPresence(path: string, root: string | null | undefined, getView: () => EditorView | null, presenceVisible: boolean): void {
  useEffect(() => {
    let marks: AgentMarkState | null = null;
    let markTimer: ReturnType<typeof setTimeout> | null = null;
    let focusTimer: ReturnType<typeof setTimeout> | null = null;
    let layer: AgentCursorLayer | null = null;
    let layerView: EditorView | null = null;
    const cursors = () => {
      const view = getView();
      if (!presenceVisible || !view) return null;
      if (layer && layerView === view) return layer;
      layer?.destroy();
      const created = new AgentCursorLayer(view);
      layer = created;
      layerView = view;
      view.dispatch({
        effects: StateEffect.appendConfig.of(EditorView.updateListener.of((u) => u.docChanged && created.mapPositions((p) => u.changes.mapPos(p)))),
      });
      return created;
    };

    const stopEdit = onAgentEdit((edit) => {
      if (edit.relPath !== path || !sameRoot(edit.root, root)) return;
      const view = getView();
      if (!view) return;
      const ranges = agentEditRanges(view.state.doc.toString(), edit);
      if (ranges.length > 0) {
        marks = {
          relPath: path,
          phase: edit.phase,
          message: edit.message,
          hunks: ranges.map((r) => (r.previewText === undefined ? { from: r.from, to: r.to } : { from: r.from, to: r.to, previewText: r.previewText })),
          from: Math.min(...ranges.map((r) => r.from)),
          to: Math.max(...ranges.map((r) => r.to)),
        };
        if (ranges[0].previewText !== undefined) marks.previewText = ranges[0].previewText;
      } else {
        // A report without text to place keeps the last marks of this file, in its new phase.
        marks = marks ? { ...marks, phase: edit.phase, message: edit.message } : { relPath: path, phase: edit.phase, message: edit.message, hunks: [], from: 0, to: 0 };
      }
      if (presenceVisible) showAgentMarks(view, marks);
      dispatchFociStaggered(editFoci(edit, ranges), EDIT_FOCUS_STAGGER_MS);
      // At the end of the edited text, not on the "Editing" label placed right after it.
      if (ranges.length > 0) cursors()?.touch(edit.agentId ?? '', ranges[ranges.length - 1].to, presenceLabel(edit), performance.now(), -1);
      if (markTimer !== null) clearTimeout(markTimer);
      markTimer = setTimeout(
        () => {
          marks = null;
          const current = getView();
          if (current) showAgentMarks(current, null);
        },
        edit.phase === 'editing' ? EDITING_MARK_MS : SETTLED_MARK_MS,
      );
    });

    const stopFocus = onAgentFocus((focus) => {
      if (focus.operation !== 'read' || focus.relPath !== path || !sameRoot(focus.root, root)) return;
      const view = getView();
      if (!view) return;
      const fromLine = focus.fromLine ?? focus.toLine;
      const toLine = focus.toLine ?? focus.fromLine;
      showAgentFocus(view, { relPath: path, message: focus.message, fromLine, toLine, agentId: focus.agentId, agentLabel: focus.agentLabel, at: focus.at });
      if (focusTimer !== null) clearTimeout(focusTimer);
      focusTimer = setTimeout(() => {
        const current = getView();
        if (current) showAgentFocus(current, null);
      }, READ_FOCUS_MS);
      const line = view.state.doc.line(Math.max(1, Math.min(fromLine, view.state.doc.lines)));
      cursors()?.touch(focus.agentId ?? '', line.from, presenceLabel(focus));
    });

    return () => {
      stopEdit();
      stopFocus();
      if (markTimer !== null) clearTimeout(markTimer);
      if (focusTimer !== null) clearTimeout(focusTimer);
      layer?.destroy();
    };
  }, [path, root, getView, presenceVisible]);
}
