import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import type { Paper } from '../model';
import { EMPTY_SELECTION, moveSelection, selectIds as selectAll, selectPaper as select, type SelectionState } from './selection';

/** The table's selection, anchor and context-menu point; `onSelected` runs when a selection appears. */
export function useLibrarySelection(papers: Paper[], shownIds: string[], onSelected: () => void) {
  const [state, setState] = useState<SelectionState>(EMPTY_SELECTION);
  const [menuPoint, setMenuPoint] = useState<{ x: number; y: number } | null>(null);
  const shown = useRef(shownIds);
  shown.current = shownIds;
  const selected = useRef(onSelected);
  selected.current = onSelected;
  const menuOpen = useRef(false);
  menuOpen.current = menuPoint !== null;

  useEffect(() => {
    if (state.selectedIds.length > 0) selected.current();
  }, [state.selectedIds]);

  const selectPaper = useCallback((id: string, mods: { shift: boolean; toggle: boolean }) => setState((s) => select(s, id, mods, shown.current)), []);
  const selectIds = useCallback((ids: string[]) => setState(selectAll(ids)), []);
  const clear = useCallback(() => setState(EMPTY_SELECTION), []);
  const onKey = useCallback((key: 'ArrowUp' | 'ArrowDown' | 'Escape') => {
    // The open context menu acts on the selection: an arrow must not move it to another paper
    // under the menu, and Escape closes only the menu.
    if (menuOpen.current) return;
    if (key === 'Escape') setState(EMPTY_SELECTION);
    else setState((s) => moveSelection(s, key, shown.current) ?? s);
  }, []);
  const openContextMenu = useCallback((id: string, event: MouseEvent) => {
    event.preventDefault();
    setState((s) => (s.selectedIds.includes(id) ? s : { selectedIds: [id], anchor: id }));
    setMenuPoint({ x: event.clientX, y: event.clientY });
  }, []);
  const closeContextMenu = useCallback(() => setMenuPoint(null), []);

  const selectedSet = useMemo(() => new Set(state.selectedIds), [state.selectedIds]);
  // The paper comes from the whole library, so a filtered-out selection still shows.
  const selectedPaper = useMemo(() => (state.selectedIds.length === 1 ? papers.find((p) => p.id === state.selectedIds[0]) ?? null : null), [papers, state.selectedIds]);
  return {
    selectedIds: state.selectedIds,
    anchor: state.anchor,
    activeId: state.selectedIds[state.selectedIds.length - 1] ?? null,
    selectedSet,
    selectedPaper,
    menuPoint,
    selectPaper,
    selectIds,
    clear,
    onKey,
    openContextMenu,
    closeContextMenu,
  };
}
