// Bringing a find match into view: a short glide the reader runs itself, not the engine's smooth
// scroll. WebKitGTK aims a smooth scroll started during another from where the first was going, so
// a quick next match was missed; and a page jump had to hold its place against a scroll still under
// way. This glide aims at an absolute place, and a jump, a zoom or the user's own scrolling stops it.

export const GLIDE_MS = 240;
const USER_SCROLL_INPUTS = ['wheel', 'pointerdown', 'keydown', 'touchstart'] as const;

/** What a glide needs of a scroll container. */
export interface GlideTarget {
  scrollTop: number;
  scrollLeft: number;
  readonly scrollHeight: number;
  readonly scrollWidth: number;
  readonly clientHeight: number;
  readonly clientWidth: number;
  addEventListener(type: string, fn: () => void, options?: AddEventListenerOptions): void;
  removeEventListener(type: string, fn: () => void): void;
}

export interface Frames {
  request: (fn: (now: number) => void) => number;
  cancel: (id: number) => void;
  now: () => number;
}

const realFrames = (): Frames | null =>
  typeof requestAnimationFrame === 'function'
    ? { request: (fn) => requestAnimationFrame(fn), cancel: (id) => cancelAnimationFrame(id), now: () => performance.now() }
    : null;

const running = new WeakMap<GlideTarget, () => void>();

/** Stops the container's glide, if one is under way, where it is. */
export function stopGlide(container: GlideTarget): void {
  running.get(container)?.();
}

const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), Math.max(0, max));
const easeOut = (t: number) => 1 - (1 - t) ** 3;

/** Scrolls the container by `dy`, `dx` from where it is now, over a few frames; replaces a glide under way. */
export function glideBy(container: GlideTarget, dy: number, dx = 0, frames: Frames | null = realFrames()): void {
  stopGlide(container);
  const from = { top: container.scrollTop, left: container.scrollLeft };
  const to = { top: clamp(from.top + dy, container.scrollHeight - container.clientHeight), left: clamp(from.left + dx, container.scrollWidth - container.clientWidth) };
  if (!frames) {
    container.scrollTop = to.top;
    container.scrollLeft = to.left;
    return;
  }
  const start = frames.now();
  let id = 0;
  const stop = () => {
    frames.cancel(id);
    for (const name of USER_SCROLL_INPUTS) container.removeEventListener(name, stop);
    if (running.get(container) === stop) running.delete(container);
  };
  const step = (now: number) => {
    const k = easeOut(Math.min(1, Math.max(0, (now - start) / GLIDE_MS)));
    container.scrollTop = from.top + (to.top - from.top) * k;
    container.scrollLeft = from.left + (to.left - from.left) * k;
    if (k < 1) id = frames.request(step);
    else stop();
  };
  for (const name of USER_SCROLL_INPUTS) container.addEventListener(name, stop, { passive: true });
  running.set(container, stop);
  id = frames.request(step);
}
