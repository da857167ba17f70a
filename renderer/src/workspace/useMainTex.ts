// The choice of the main TeX file, kept in step with the tree: a choice whose file is gone is
// cleared (and the chooser offered again when no file is an obvious pick).
import { useCallback, useEffect, useRef, useState } from 'react';
import type { OpenedProject } from '../bridge';
import type { BufferStore } from './buffers';
import { mainTexAfterTreeChange, storeMainTex } from './mainTex';

export interface MainTexState {
  mainTex: string | null;
  /** The chooser is needed: candidates exist and none is an obvious pick. */
  chooser: boolean;
  /** Remembers and selects `path`. */
  choose: (path: string) => void;
}

export function useMainTex(project: OpenedProject | null, root: string | null, store: BufferStore): MainTexState {
  const [mainTex, setMainTex] = useState<string | null>(null);
  const [chooser, setChooser] = useState(false);

  useEffect(() => {
    setMainTex(null);
    setChooser(false);
  }, [project?.root]);

  const current = useRef(mainTex);
  current.current = mainTex;
  const tree = project?.tree;
  useEffect(() => {
    if (!root || !tree) return;
    const next = mainTexAfterTreeChange(root, tree, current.current);
    if (next.mainTex) void store.open(next.mainTex);
    setMainTex(next.mainTex);
    setChooser(next.chooser);
  }, [root, tree, store]);

  const choose = useCallback(
    (path: string) => {
      if (!root) return;
      storeMainTex(root, path);
      setMainTex(path);
      setChooser(false);
      void store.open(path);
    },
    [root, store],
  );

  return { mainTex, chooser, choose };
}
