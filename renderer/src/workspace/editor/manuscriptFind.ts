// Find across the manuscript's segments. Each segment is its own editor, so the editor library's
// find would stop at the segment's edges and wrap inside it; here next/previous walk every segment
// in document order with the library's query, and the search panel moves to the segment that
// holds the match. Replace, replace all and select all act on every segment too, and while the
// panel is open anywhere every segment highlights the query's matches.
import { EditorSelection, Prec, RangeSetBuilder, StateEffect, StateField, type EditorState, type Extension, type SelectionRange } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, keymap, type Command, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import {
  SearchQuery,
  closeSearchPanel,
  getSearchQuery,
  openSearchPanel,
  replaceAll as replaceAllIn,
  replaceNext as replaceNextIn,
  search,
  searchPanelOpen,
  setSearchQuery,
} from '@codemirror/search';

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

// The query every segment highlights while the find box is open in one of them (null: none).
const setShownQuery = StateEffect.define<SearchQuery | null>();
const shownQuery = StateField.define<SearchQuery | null>({
  create: () => null,
  update: (value, tr) => tr.effects.reduce((v, e) => (e.is(setShownQuery) ? e.value : v), value),
});
const sameQuery = (a: SearchQuery | null, b: SearchQuery | null) => a === b || (!!a && !!b && a.eq(b));

const matchMark = Decoration.mark({ class: 'cm-searchMatch' });
const selectedMatchMark = Decoration.mark({ class: 'cm-searchMatch cm-searchMatch-selected' });
// Matches just outside the visible lines are drawn too, so a scroll never shows them late.
const HIGHLIGHT_MARGIN = 250;

/** Draws the shown query's matches in a segment whose own find panel is closed. */
const segmentMatches = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(readonly view: EditorView) {
      this.decorations = this.build();
    }
    update(u: ViewUpdate) {
      const toggled = searchPanelOpen(u.startState) !== searchPanelOpen(u.state);
      if (toggled || u.docChanged || u.selectionSet || u.viewportChanged || u.startState.field(shownQuery) !== u.state.field(shownQuery)) this.decorations = this.build();
    }
    build(): DecorationSet {
      const { state, visibleRanges } = this.view;
      const query = state.field(shownQuery);
      // The segment with the panel has the library's own highlight.
      if (!query?.valid || searchPanelOpen(state) || visibleRanges.length === 0) return Decoration.none;
      const from = Math.max(0, visibleRanges[0].from - HIGHLIGHT_MARGIN);
      const to = Math.min(state.doc.length, visibleRanges[visibleRanges.length - 1].to + HIGHLIGHT_MARGIN);
      const builder = new RangeSetBuilder<Decoration>();
      for (const m of matchesIn(state, query, from, to)) {
        const selected = state.selection.ranges.some((r) => r.from === m.from && r.to === m.to);
        builder.add(m.from, m.to, selected ? selectedMatchMark : matchMark);
      }
      return builder.finish();
    }
  },
  { decorations: (p) => p.decorations },
);

const cursorAt = (view: EditorView) => EditorSelection.cursor(view.state.selection.main.head);

function announce(view: EditorView, range: SelectionRange) {
  const line = view.state.doc.lineAt(range.from);
  return EditorView.announce.of(`${view.state.phrase('current match')}. ${line.text.slice(0, 200)}.`);
}

/**
 * The panel takes its fields' text on key release or change only; text pasted with the mouse is
 * in neither yet when a button keeps the focus in the field, so hand it over before acting.
 */
function commitPanel(view: EditorView) {
  view.dom.querySelectorAll('.cm-search input.cm-textfield').forEach((field) => field.dispatchEvent(new Event('change')));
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

  // Every segment highlights the query while a panel is open anywhere. Handed on after the
  // current update: a segment's own update may not dispatch to itself.
  const shownNow = () => (last?.valid && views().some((v) => v != null && searchPanelOpen(v.state)) ? last : null);
  let spreading = false;
  const spread = () => {
    if (spreading) return;
    spreading = true;
    queueMicrotask(() => {
      spreading = false;
      const query = shownNow();
      for (const v of views()) if (v && !sameQuery(v.state.field(shownQuery, false) ?? null, query)) v.dispatch({ effects: setShownQuery.of(query) });
    });
  };

  // Only the segment showing the match keeps a selection drawn.
  const collapseOthers = (all: readonly (EditorView | null)[], keep: number) =>
    all.forEach((v, i) => {
      if (!v || i === keep) return;
      const { selection } = v.state;
      if (selection.ranges.length > 1 || !selection.main.empty) v.dispatch({ selection: cursorAt(v) });
    });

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
    collapseOthers(all, match.segment);
    onMatch?.(match.segment);
  };

  const queryOf = (view: EditorView) => last ?? getSearchQuery(view.state);
  // The library's replace commands read the query of the editor they act in.
  const giveQuery = (view: EditorView, query: SearchQuery) => {
    if (!getSearchQuery(view.state).eq(query)) view.dispatch({ effects: setSearchQuery.of(query) });
  };

  // Replaces the selected match, then selects the next one across the segments; a selection that
  // is not a match only moves on to the next one.
  const replace =
    (index: number): Command =>
    (view) => {
      const query = queryOf(view);
      if (!query.valid) return open(index);
      const { from, to } = view.state.selection.main;
      const here = firstIn(view.state, query, from);
      let at: SegmentMatch = { segment: index, from, to: from };
      if (here && here.from === from && here.to === to && !view.state.readOnly) {
        giveQuery(view, query);
        const length = view.state.doc.length;
        // The library's replace knows the replacement rules ($1, $&); the match it picks next is
        // inside this segment only, so the next one is chosen again across the manuscript.
        replaceNextIn(view);
        at = { segment: index, from, to: to + view.state.doc.length - length };
      }
      const all = views();
      const match = findAcross(
        all.map((v) => v?.state ?? null),
        query,
        at,
        true,
      );
      if (match) show(all, index, match, query);
      return true;
    };

  // Each segment replaces its own matches: the edit lands in its file and in its undo history.
  const replaceAll =
    (index: number): Command =>
    (view) => {
      const query = queryOf(view);
      if (!query.valid) return open(index);
      for (const v of views()) {
        if (!v || v.state.readOnly) continue;
        giveQuery(v, query);
        replaceAllIn(v);
      }
      return true;
    };

  // Every match of every segment selected; typing then edits the matches of the focused segment.
  const selectAll =
    (index: number): Command =>
    (view) => {
      const query = queryOf(view);
      if (!query.valid) return open(index);
      for (const v of views()) {
        if (!v) continue;
        const ranges = [...matchesIn(v.state, query, 0, v.state.doc.length)].map((m) => EditorSelection.range(m.from, m.to));
        if (ranges.length) v.dispatch({ selection: EditorSelection.create(ranges), userEvent: 'select.search.matches' });
        else if (v.state.selection.ranges.length > 1 || !v.state.selection.main.empty) v.dispatch({ selection: cursorAt(v) });
      }
      return true;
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
    const replaceHere = replace(index);
    const buttons: Record<string, Command> = { next, prev: previous, select: selectAll(index), replace: replaceHere, replaceAll: replaceAll(index) };
    const inSearchField = (view: EditorView) => view.root.activeElement === searchField(view);
    const inReplaceField = (view: EditorView) => view.root.activeElement === view.dom.querySelector('.cm-search input[name="replace"]');
    const enter = (step: Command) => (view: EditorView) => {
      commitPanel(view);
      return inSearchField(view) ? step(view) : inReplaceField(view) && replaceHere(view);
    };
    return [
      search(),
      shownQuery.init(shownNow),
      segmentMatches,
      EditorView.updateListener.of((update) => {
        let changed = searchPanelOpen(update.startState) !== searchPanelOpen(update.state);
        for (const tr of update.transactions)
          for (const e of tr.effects)
            if (e.is(setSearchQuery)) {
              last = e.value;
              changed = true;
            }
        if (changed) spread();
      }),
      // A segment that goes away with its panel open leaves the others' highlight behind.
      ViewPlugin.define(() => ({ destroy: spread })),
      Prec.highest(
        keymap.of([
          { key: 'Mod-f', run: () => open(index), scope: 'editor search-panel' },
          { key: 'F3', run: next, shift: previous, scope: 'editor search-panel', preventDefault: true },
          { key: 'Mod-g', run: next, shift: previous, scope: 'editor search-panel', preventDefault: true },
          { key: 'Enter', run: enter(next), shift: enter(previous), scope: 'search-panel' },
        ]),
      ),
      // The panel's own buttons call the library's per-editor commands directly; catching their
      // clicks on the way down sends them through the manuscript's find instead.
      ViewPlugin.define((view) => {
        const stepButton = (event: MouseEvent) => {
          const button = (event.target as Element | null)?.closest?.('.cm-search button[name]');
          return button && view.dom.contains(button) && buttons[button.getAttribute('name')!] ? button : null;
        };
        const onClick = (event: MouseEvent) => {
          const button = stepButton(event);
          if (!button) return;
          event.preventDefault();
          event.stopPropagation();
          commitPanel(view);
          buttons[button.getAttribute('name')!](view);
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
