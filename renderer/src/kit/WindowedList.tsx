import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode } from 'react';
import { defaultRangeExtractor, measureElement, useVirtualizer, type Range, type Virtualizer } from '@tanstack/react-virtual';

/**
 * The rows to mount: those near the view and, wherever it is, the one kept (the row holding
 * focus), so scrolling it out of view does not drop the keyboard's place.
 */
export function windowWith(range: Range, kept: number): number[] {
  const near = defaultRangeExtractor(range);
  if (kept < 0 || kept >= range.count || near.includes(kept)) return near;
  return [...near, kept].sort((a, b) => a - b);
}

/**
 * Where a list starts inside `scroller` below whatever comes before it there, measured after
 * each render: the windowed rows are placed from it.
 */
export function useScrollMargin(scroller: HTMLElement | null) {
  const list = useRef<HTMLDivElement | null>(null);
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    if (!list.current || !scroller) return;
    const top = list.current.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    if (Math.abs(top - offset) >= 1) setOffset(top);
  });
  return [list, offset] as const;
}

/**
 * A row's height as laid out. A hidden view lays its rows out at no height: the height measured
 * while it was shown is kept, or showing it again would shift the list by every row's change.
 */
export function measureShownRow<S extends Element, E extends Element>(element: E, entry: ResizeObserverEntry | undefined, instance: Virtualizer<S, E>): number {
  const size = measureElement(element, entry, instance);
  return size > 0 ? size : (instance.measurementsCache[instance.indexFromElement(element)]?.size ?? size);
}

/** Whether `row` lies wholly inside what `scroller` shows. */
function inFullView(row: HTMLElement, scroller: HTMLElement): boolean {
  const box = row.getBoundingClientRect();
  const top = scroller.getBoundingClientRect().top + scroller.clientTop;
  return box.top >= top - 0.5 && box.bottom <= top + scroller.clientHeight + 0.5;
}

interface WindowedListProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  /** The element the list scrolls in. */
  scroller: HTMLElement | null;
  /** A row's height before it is measured. */
  estimate: number;
  /** Scrolled into view when it changes, wherever it was selected from. */
  selectedKey?: string | null;
  children: (item: T, index: number) => ReactNode;
  role?: string;
  'aria-label'?: string;
}

/**
 * A list of which only the rows near the view are in the page, so hundreds of rows mount as fast
 * as a screenful.
 */
export function WindowedList<T>({ items, itemKey, scroller, estimate, selectedKey = null, children, role, 'aria-label': label }: WindowedListProps<T>) {
  const [list, offset] = useScrollMargin(scroller);
  const indexOf = useMemo(() => new Map(items.map((item, i) => [itemKey(item), i])), [items, itemKey]);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const focused = focusedKey === null ? -1 : (indexOf.get(focusedKey) ?? -1);
  const rows = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller,
    estimateSize: () => estimate,
    overscan: 8,
    scrollMargin: offset,
    getItemKey: (index) => itemKey(items[index]!),
    measureElement: measureShownRow,
    rangeExtractor: useCallback((range: Range) => windowWith(range, focused), [focused]),
  });

  const selected = selectedKey === null ? -1 : (indexOf.get(selectedKey) ?? -1);
  const hasSelected = selected >= 0;
  useEffect(() => {
    if (!hasSelected) return;
    // A row the user can see in full stays where it is. The virtualizer is not asked: it judges
    // from the last scroll event it heard and writes an offset from that, so a scroll not reported
    // yet (WebKit animates a wheel's scroll) would be undone, or the row aligned to the bottom.
    const row = list.current?.querySelector<HTMLElement>(`:scope > [data-index="${selected}"]`);
    if (row && scroller && inFullView(row, scroller)) return;
    rows.scrollToIndex(selected, { align: 'auto' });
    // Only a new selection (or a new scroller) scrolls; rows moving under it do not.
  }, [selectedKey, hasSelected, scroller]);

  const rowKey = (target: EventTarget | null) => {
    const row = target instanceof Element ? target.closest<HTMLElement>('[data-index]') : null;
    const index = row ? Number(row.dataset.index) : -1;
    return index >= 0 && index < items.length ? itemKey(items[index]!) : null;
  };
  const onFocus = (event: FocusEvent) => setFocusedKey(rowKey(event.target));
  const onBlur = (event: FocusEvent) => {
    if (!(event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget))) setFocusedKey(null);
  };

  return (
    <div ref={list} role={role} aria-label={label} className="kit-windowed-list" style={{ height: rows.getTotalSize() }} onFocus={onFocus} onBlur={onBlur}>
      {rows.getVirtualItems().map((item) => (
        <div key={item.key} ref={rows.measureElement} data-index={item.index} className="kit-windowed-row" style={{ top: item.start - offset }}>
          {children(items[item.index]!, item.index)}
        </div>
      ))}
    </div>
  );
}
