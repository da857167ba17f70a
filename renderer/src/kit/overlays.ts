// Escape with overlays stacked on each other (a popover over a dialog over the page): only the
// topmost one hears it. One document listener serves them all; it stops the key there so the
// window's global shortcuts never see it.
import { useEffect, useRef } from 'react';

interface Entry {
  /** Closes the overlay; null: it ignores Escape but still hides what lies below. */
  escape: (() => void) | null;
}

const stack: Entry[] = [];

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = stack[stack.length - 1];
  if (!top) return;
  event.stopPropagation();
  top.escape?.();
}

function push(entry: Entry): () => void {
  if (stack.length === 0) document.addEventListener('keydown', onKeyDown);
  stack.push(entry);
  return () => {
    const at = stack.indexOf(entry);
    if (at >= 0) stack.splice(at, 1);
    if (stack.length === 0) document.removeEventListener('keydown', onKeyDown);
  };
}

/**
 * Puts an overlay on the Escape stack while `enabled`: Escape runs `onEscape` only when this
 * overlay is the topmost. `onEscape` null makes it swallow Escape (a dialog that cannot be
 * dismissed keeps the overlays below it open).
 */
export function useEscapeLayer(onEscape: (() => void) | null, enabled = true): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  const closes = onEscape !== null;
  useEffect(() => {
    if (!enabled) return;
    return push({ escape: closes ? () => latest.current?.() : null });
  }, [enabled, closes]);
}

/** How many overlays are stacked (for tests). */
export const escapeLayers = () => stack.length;
