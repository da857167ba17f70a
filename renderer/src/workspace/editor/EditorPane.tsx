import { forwardRef, useCallback, useContext, useImperativeHandle, useRef } from 'react';
import { useAgentPresenceVisible } from '../../bridge/settings';
import { Button } from '../../kit';
import type { WorkspaceBuffer } from '../buffers';
import type { CollabBinding } from '../collab/useCollabBinding';
import { WorkspaceContext } from '../WorkspaceContext';
import { SourceEditor, type SourceEditorHandle } from './SourceEditor';
import { useAgentPresence } from './useAgentPresence';

export function ConflictBanner({ onResolve }: { onResolve: (choice: 'disk' | 'mine') => void }) {
  return (
    <div className="ws-conflict" role="alert">
      <span>This file changed on disk while you have unsaved edits here.</span>
      <Button size="sm" variant="secondary" onClick={() => onResolve('disk')}>
        Load disk version
      </Button>
      <Button size="sm" variant="ghost" onClick={() => onResolve('mine')}>
        Keep my edits
      </Button>
    </div>
  );
}

/** True for Ctrl+S / Cmd+S exactly (Shift+S is left alone). */
export const isSaveKey = (event: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey?: boolean }) =>
  (event.ctrlKey || event.metaKey) && event.key === 's';

interface EditorPaneProps {
  path: string;
  buffer: WorkspaceBuffer;
  onEdit: (text: string) => void;
  onSave: () => void;
  onResolve: (choice: 'disk' | 'mine') => void;
  onFindCitations?: (text: string) => void;
  /** A live session's binding: the save key does nothing and no conflict banner shows. */
  collab?: CollabBinding | null;
}

/** The active file's buffer in an editor, with the save key and the conflict banner. */
export const EditorPane = forwardRef<SourceEditorHandle, EditorPaneProps>(function EditorPane({ path, buffer, onEdit, onSave, onResolve, onFindCitations, collab = null }, ref) {
  const editor = useRef<SourceEditorHandle | null>(null);
  useImperativeHandle(
    ref,
    () => ({
      insertAtCursor: (text) => editor.current?.insertAtCursor(text) ?? false,
      currentSelection: () => editor.current?.currentSelection() ?? null,
      revealMatch: (...args) => editor.current?.revealMatch(...args) ?? false,
      focus: () => editor.current?.focus(),
      view: () => editor.current?.view() ?? null,
    }),
    [],
  );
  const root = useContext(WorkspaceContext)?.root ?? null;
  const getView = useCallback(() => editor.current?.view() ?? null, []);
  const [presenceVisible] = useAgentPresenceVisible();
  useAgentPresence(path, root, getView, presenceVisible);
  return (
    <div
      className="ws-editor-pane"
      onKeyDownCapture={(event) => {
        if (!isSaveKey(event)) return;
        event.preventDefault();
        event.stopPropagation();
        if (!collab) onSave();
      }}
      data-collab={collab ? 'bound' : undefined}
    >
      {buffer.conflictDisk !== null && !collab && <ConflictBanner onResolve={onResolve} />}
      <SourceEditor key={`solo-${path}`} ref={editor} path={path} value={buffer.content} onChange={onEdit} onFindCitations={onFindCitations} collab={collab} />
    </div>
  );
});
