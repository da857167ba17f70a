// The table's selection as plain transitions; the hook only holds the state.

export interface SelectionState {
  selectedIds: string[];
  anchor: string | null;
}

export const EMPTY_SELECTION: SelectionState = { selectedIds: [], anchor: null };

/** A click on a row: a range with Shift (both ends shown), a toggle with Ctrl/Cmd, else just the row. */
export function selectPaper(state: SelectionState, id: string, mods: { shift?: boolean; toggle?: boolean }, shownIds: readonly string[]): SelectionState {
  if (mods.shift && state.anchor !== null) {
    const from = shownIds.indexOf(state.anchor);
    const to = shownIds.indexOf(id);
    if (from >= 0 && to >= 0) {
      const [lo, hi] = from <= to ? [from, to] : [to, from];
      return { selectedIds: shownIds.slice(lo, hi + 1), anchor: state.anchor };
    }
  }
  if (mods.toggle) {
    const selected = state.selectedIds.includes(id) ? state.selectedIds.filter((s) => s !== id) : [...state.selectedIds, id];
    return { selectedIds: selected, anchor: id };
  }
  return { selectedIds: [id], anchor: id };
}

export const selectIds = (ids: readonly string[]): SelectionState => ({ selectedIds: [...ids], anchor: ids[0] ?? null });

/** ArrowUp/ArrowDown from the last selected row among the shown ones; null when nothing moves. */
export function moveSelection(state: SelectionState, key: 'ArrowUp' | 'ArrowDown', shownIds: readonly string[]): SelectionState | null {
  if (shownIds.length === 0) return null;
  const last = state.selectedIds[state.selectedIds.length - 1];
  const index = last === undefined ? -1 : shownIds.indexOf(last);
  const next = index < 0 ? 0 : key === 'ArrowDown' ? Math.min(index + 1, shownIds.length - 1) : Math.max(index - 1, 0);
  const id = shownIds[next]!;
  return { selectedIds: [id], anchor: id };
}
