// Find across the manuscript's segments. Each segment is its own editor, so the editor library's
// find would stop at the segment's edges and wrap inside it; here next/previous walk every segment
// in document order with the library's query, and the search panel moves to the segment that
// holds the match. Replace stays the library's own, acting in the segment that shows the panel.
import { EditorSelection, Prec, type EditorState, type Extension, type SelectionRange } from '@codemirror/state';
import { EditorView, ViewPlugin, keymap, type Command } from '@codemirror/view';
import { SearchQuery, closeSearchPanel, getSearchQuery, openSearchPanel, search, searchPanelOpen, setSearchQuery } from '@codemirror/search';

export interface SegmentMatch {
  segment: number;
  from: number;
  to: number;
}

function* matchesIn(state: EditorState, query: SearchQuery, from: number, to: number) {
  const cursor = query.getCursor(state, from, to);
  // Empty matches (a pattern like "x*") select nothing and would never move on.
  for (let r = cursor.next(); !r.done; r = cursor.next()) if (r.value.to > r.value.from) yield r.value;
}

function firstIn(state: EditorState, query: SearchQuery, from = 0): { from: number; to: number } | null {
  for (const m of matchesIn(state, query, from, state.doc.length)) return { from: m.from, to: m.to };
  return null;
}

function lastIn(state: EditorState, query: SearchQuery, to = state.doc.length): { from: number; to: number } | null {
  let last: { from: number; to: number } | null = null;
  for (const m of matchesIn(state, query, 0, to)) last = { from: m.from, to: m.to };
  return last;
}

/**
 * The next (or previous) match of `query` after (before) the selection `at` in segment
 * `at.segment`, looking through the segments in document order and wrapping past the last
 * (first) one back to the selection's own segment. Segments without a state are skipped.
 */
export function findAcross(
  states: readonly (EditorState | null)[],
  query: SearchQuery,
  at: SegmentMatch,
  forward: boolean,
): SegmentMatch | null {
  if (!query.valid || states.length === 0) return null;
  const n = states.length;
  const start = Math.min(Math.max(at.segment, 0), n - 1);
  const hit = (segment: number, m: { from: number; to: number } | null) => (m ? { segment, ...m } : null);
  const own = states[start];
  if (own) {
    const m = forward ? firstIn(own, query, Math.min(at.to, own.doc.length)) : lastIn(own, query, Math.min(at.from, own.doc.length));
    if (m) return hit(start, m);
  }
  // The other segments in order, then the whole of the starting one (the wrap).
  for (let step = 1; step <= n; step++) {
    const segment = forward ? (start + step) % n : (start - step + n) % n;
    const state = states[segment];
    if (!state) continue;
    const m = forward ? firstIn(state, query) : lastIn(state, query);
    if (m) return hit(segment, m);
  }
  return null;
}

function announce(view: EditorView, range: SelectionRange) {
  const line = view.state.doc.lineAt(range.from);
  return EditorView.announce.of(`${view.state.phrase('current match')}. ${line.text.slice(0, 200)}.`);
}

const searchField = (view: EditorView) => view.dom.querySelector<HTMLInputElement>('.cm-search [main-field]');

/**
 * Scrolls the manuscript's column until `pos` of this segment is in sight above the find box.
 * The editor's own scrolling stops short here: a segment far out of sight has estimated line
 * heights, and once scrolled to, the measured ones move the match away again; so measure, scroll,
 * and measure again until it stays.
 */
function reveal(view: EditorView, pos: number, scroller: HTMLElement, alive: () => boolean, tries = 12, settledAt: number | null = null) {
  if (!alive()) return;
  view.requestMeasure({
    read: (v) => {
      const block = v.lineBlockAt(pos);
      const box = scroller.getBoundingClientRect();
      const panel = v.dom.querySelector<HTMLElement>('.cm-panels-bottom')?.offsetHeight ?? 0;
      return { top: v.documentTop + block.top, bottom: v.documentTop + block.bottom, box, panel };
    },
    write: ({ top, bottom, box, panel }) => {
      const inSight = top >= box.top && bottom <= box.bottom - panel;
      // In sight twice at the same place: the heights around it are measured, it stays.
      if (!alive() || (inSight && settledAt === top)) return;
      if (!inSight) scroller.scrollTop += top - box.top - Math.max(0, (box.height - panel) / 3);
      if (tries > 1) requestAnimationFrame(() => reveal(view, pos, scroller, alive, tries - 1, inSight ? top : null));
    },
  });
}

/**
 * One find for all segments. `views` gives the segment editors in document order (null while one
 * is not built), `scroller` the column they scroll in; `onMatch` hears which segment now shows
 * the match. Returns the extension for the editor of segment `index`.
 */
export function manuscriptFind(views: () => readonly (EditorView | null)[], scroller: () => HTMLElement | null, onMatch?: (segment: number) => void) {
  // The latest query of any segment: the manuscript has one find, whichever segment shows it.
  let last: SearchQuery | null = null;
  // A newer match stops the scrolling towards an older one.
  let revealing = 0;

  const closeOthers = (all: readonly (EditorView | null)[], keep: number) =>
    all.forEach((v, i) => {
      if (v && i !== keep && searchPanelOpen(v.state)) closeSearchPanel(v);
    });

  const open = (index: number): boolean => {
    const all = views();
    const view = all[index];
    if (!view) return false;
    if (last && !searchPanelOpen(view.state)) view.dispatch({ effects: setSearchQuery.of(last) });
    openSearchPanel(view);
    closeOthers(all, index);
    return true;
  };

  const show = (all: readonly (EditorView | null)[], from: number, match: SegmentMatch, query: SearchQuery) => {
    const target = all[match.segment];
    if (!target) return;
    const inPanel = !!(all[from]?.root.activeElement as Element | null)?.closest?.('.cm-search');
    const panelShown = all.some((v) => v != null && searchPanelOpen(v.state));
    // Opened before the selection moves: the library seeds a newly opened panel with the selected text.
    if (panelShown && !searchPanelOpen(target.state)) openSearchPanel(target);
    const range = EditorSelection.range(match.from, match.to);
    target.dispatch({
      selection: EditorSelection.create([range]),
      effects: [setSearchQuery.of(query), announce(target, range)],
      userEvent: 'select.search',
    });
    const column = scroller();
    const id = ++revealing;
    if (column) reveal(target, range.from, column, () => id === revealing && target.dom.isConnected);
    else target.dispatch({ effects: EditorView.scrollIntoView(range) });
    const field = inPanel ? searchField(target) : null;
    if (field) {
      field.focus();
      field.select();
    } else {
      target.focus();
    }
    closeOthers(all, match.segment);
    onMatch?.(match.segment);
  };

  const step =
    (index: number, forward: boolean): Command =>
    (view) => {
      const all = views();
      const query = last ?? getSearchQuery(view.state);
      if (!query.valid) return open(index);
      const { from, to } = view.state.selection.main;
      const match = findAcross(
        all.map((v) => v?.state ?? null),
        query,
        { segment: index, from, to },
        forward,
      );
      if (match) show(all, index, match, query);
      return true;
    };

  return (index: number): Extension => {
    const next = step(index, true);
    const previous = step(index, false);
    const inSearchField = (view: EditorView) => view.root.activeElement === searchField(view);
    return [
      search(),
      EditorView.updateListener.of((update) => {
        for (const tr of update.transactions) for (const e of tr.effects) if (e.is(setSearchQuery)) last = e.value;
      }),
      Prec.highest(
        keymap.of([
          { key: 'Mod-f', run: () => open(index), scope: 'editor search-panel' },
          { key: 'F3', run: next, shift: previous, scope: 'editor search-panel', preventDefault: true },
          { key: 'Mod-g', run: next, shift: previous, scope: 'editor search-panel', preventDefault: true },
          // Enter in the replace field keeps replacing in this segment.
          { key: 'Enter', run: (v) => inSearchField(v) && next(v), shift: (v) => inSearchField(v) && previous(v), scope: 'search-panel' },
        ]),
      ),
      // The panel's own next/previous buttons call the library's per-editor commands directly;
      // catching their clicks on the way down sends them through the manuscript's find instead.
      ViewPlugin.define((view) => {
        const stepButton = (event: MouseEvent) => {
          const button = (event.target as Element | null)?.closest?.('.cm-search button[name="next"], .cm-search button[name="prev"]');
          return button && view.dom.contains(button) ? button : null;
        };
        const onClick = (event: MouseEvent) => {
          const button = stepButton(event);
          if (!button) return;
          event.preventDefault();
          event.stopPropagation();
          (button.getAttribute('name') === 'next' ? next : previous)(view);
        };
        // The focus stays in the find field: WebKit would otherwise scroll the focused button
        // of the pinned panel into view between press and release, and the release then lands
        // on another control, so the click never comes.
        const onMouseDown = (event: MouseEvent) => {
          if (stepButton(event)) event.preventDefault();
        };
        view.dom.addEventListener('click', onClick, true);
        view.dom.addEventListener('mousedown', onMouseDown, true);
        return {
          destroy: () => {
            view.dom.removeEventListener('click', onClick, true);
            view.dom.removeEventListener('mousedown', onMouseDown, true);
          },
        };
      }),
    ];
  };
}
