// The assembled manuscript of the main TeX file: every included file is loaded as a buffer as
// soon as it is known, and buffers nothing needs any more are let go.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import type { ProjectTreeNode } from '../../bridge';
import type { BufferSnapshot, BufferStore } from '../buffers';
import type { TabState } from '../tabs';
import { filesOf } from '../useWorkspaceTabs';
import { assembleManuscript, includeTargets, type AssembledManuscript, type TypingLine } from './manuscript';

export interface ManuscriptAssembly {
  assembled: AssembledManuscript;
  /** A file's buffer text, or undefined while it is not loaded. */
  getSource: (path: string) => string | undefined;
}

const EMPTY: AssembledManuscript = { text: '', segments: [] };

export function useManuscriptAssembly(
  mainTex: string | null,
  root: string | null,
  tree: ProjectTreeNode[] | undefined,
  buffers: BufferSnapshot,
  store: BufferStore,
  tabs: TabState,
  typing: TypingLine | null = null,
): ManuscriptAssembly {
  const getSource = useCallback((path: string) => buffers.buffers.get(path)?.content, [buffers]);

  // Until the tree is read every include counts as a file, so the first view shows no include lines.
  const files = useMemo(() => (tree ? filesOf(tree) : null), [tree]);
  const reachable = useMemo(() => {
    const seen = new Set<string>();
    if (!mainTex) return seen;
    const isFile = files ? (path: string) => files.has(path) : undefined;
    const queue = [mainTex];
    while (queue.length) {
      const path = queue.shift()!;
      if (seen.has(path)) continue;
      seen.add(path);
      const text = buffers.buffers.get(path)?.content;
      if (text !== undefined) queue.push(...includeTargets(path, text, isFile));
    }
    return seen;
  }, [mainTex, buffers, files]);

  // A read that failed is not retried while its file stays. A file read once, or gone from the
  // tree, is read again when it is needed later: a chapter renamed away and back, restored from
  // a version or included again has lost its buffer meanwhile.
  const tried = useRef(new Set<string>());
  useEffect(() => {
    tried.current = new Set();
  }, [root, mainTex]);
  useEffect(() => {
    for (const path of tried.current) if (buffers.buffers.has(path) || !files?.has(path)) tried.current.delete(path);
    for (const path of reachable) {
      if (buffers.buffers.has(path) || tried.current.has(path) || !files?.has(path)) continue;
      tried.current.add(path);
      void store.open(path);
    }
  }, [reachable, buffers, store, files]);

  // Buffers no tab shows, outside the manuscript and clean, are let go.
  useEffect(() => {
    const shown = new Set(tabs.tabs.filter((t) => t.kind === 'editor').map((t) => t.payload.path as string));
    for (const [path, buffer] of buffers.buffers) if (!shown.has(path) && !reachable.has(path) && !buffer.dirty) store.drop(path);
  }, [tabs, buffers, reachable, store]);

  const assembled = useMemo(
    () => (mainTex ? assembleManuscript(mainTex, getSource, files ? (path) => files.has(path) : undefined, typing) : EMPTY),
    [mainTex, getSource, files, typing],
  );
  return { assembled, getSource };
}
