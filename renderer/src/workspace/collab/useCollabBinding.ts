import { useEffect, useState } from 'react';
import * as Y from 'yjs';
import type { Awareness } from 'y-protocols/awareness';
import type { CollabSnapshot } from './collabController';
import { isBindablePath } from './collabRules';

export interface CollabBinding {
  path: string;
  text: Y.Text;
  awareness: Awareness;
  undoManager: Y.UndoManager;
}

/**
 * The shared text the editor binds for the active file while a session is ready. When two
 * participants open the same path at once one shared text wins the map: the binding follows it.
 */
export function useCollabBinding(collab: Pick<CollabSnapshot, 'ready' | 'session' | 'awareness'>, path: string | null, content: string | null): CollabBinding | null {
  const { ready, session, awareness } = collab;
  const [binding, setBinding] = useState<CollabBinding | null>(null);
  const loaded = content !== null;

  useEffect(() => {
    if (!ready || !session || !awareness || !path || !loaded || !isBindablePath(path)) {
      setBinding(null);
      return;
    }
    let current: CollabBinding | null = null;
    const bind = () => {
      const text = session.getText(path) ?? session.openFile(path, content ?? '');
      if (current?.text === text) return;
      current?.undoManager.destroy();
      current = { path, text, awareness, undoManager: new Y.UndoManager(text) };
      setBinding(current);
    };
    bind();
    const onFiles = (event: Y.YMapEvent<Y.Text>) => {
      if (event.keysChanged.has(path)) bind();
    };
    session.files.observe(onFiles);
    return () => {
      session.files.unobserve(onFiles);
      current?.undoManager.destroy();
    };
    // The buffer's content seeds a new shared text only; later buffer changes must not rebind.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, session, awareness, path, loaded]);

  return binding && binding.path === path ? binding : null;
}
