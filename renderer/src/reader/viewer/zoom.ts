// Zoom rules shared by the buttons, the keys and the wheel/pinch gesture.
export const ZOOM_STEP = 1.2;
export const MIN_SCALE = 0.4;
export const MAX_SCALE = 4;
export const FIT_MARGIN = 32;
export const WHEEL_COMMIT_MS = 90;
export const SETTLE_TRANSITION = 'transform 170ms cubic-bezier(0.2, 0.7, 0.2, 1)';
export const SETTLE_CLEANUP_MS = 220;

export const clampScale = (s: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));
export const stepScale = (scale: number, direction: 1 | -1) => clampScale(direction > 0 ? scale * ZOOM_STEP : scale / ZOOM_STEP);

/** The scale that fits the widest page (points at scale 1) into `containerWidth`; null when either is not positive. */
export function fitWidthScale(widestPage: number, containerWidth: number): number | null {
  const room = containerWidth - FIT_MARGIN;
  return widestPage > 0 && room > 0 ? clampScale(room / widestPage) : null;
}

/** A wheel delta in pixels: lines count 16 pixels, pages 400. */
export function wheelPixels(delta: number, deltaMode: number): number {
  return deltaMode === 1 ? delta * 16 : deltaMode === 2 ? delta * 400 : delta;
}

export const wheelFactor = (pixels: number) => Math.exp(-0.002 * pixels);

/** The scroll offset that keeps the point `pointer` pixels into the view still when the scale grows by `ratio`. */
export const anchoredOffset = (offset: number, pointer: number, ratio: number) => (offset + pointer) * ratio - pointer;

interface GestureState {
  s0: number;
  live: number;
  vx: number;
  vy: number;
  factor: number;
  ox: number;
  oy: number;
  frame: number | null;
  timer: ReturnType<typeof setTimeout> | null;
}

export interface WheelZoomHost {
  container: HTMLElement;
  content: HTMLElement;
  scale: () => number;
  /** Ends the gesture at a new scale; the page list is laid out again once, then `settle` runs. */
  commit: (scale: number) => void;
}

/**
 * Control/Command + wheel (and trackpad pinch) zoom around the pointer. During the gesture only a
 * transform on the content changes; the new scale is committed once, 90 ms after the last event,
 * and `settle` (called after that layout, before paint) hides the jump with a short animation.
 */
export class WheelZoom {
  private gesture: GestureState | null = null;
  private pending: { vx: number; vy: number; left: number; top: number } | null = null;
  private settleTimer: ReturnType<typeof setTimeout> | null = null;
  private settleEnd: (() => void) | null = null;

  constructor(private readonly host: WheelZoomHost) {}

  readonly onWheel = (event: WheelEvent) => {
    if (!(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    const { container, content } = this.host;
    const delta = wheelPixels(event.deltaY, event.deltaMode);
    let g = this.gesture;
    if (!g) {
      this.stopSettle();
      const s0 = this.host.scale();
      g = { s0, live: s0, vx: container.scrollLeft, vy: container.scrollTop, factor: 1, ox: 0, oy: 0, frame: null, timer: null };
      this.gesture = g;
      content.style.transition = 'none';
      content.style.transformOrigin = '0 0';
      content.style.willChange = 'transform';
    }
    g.factor *= wheelFactor(delta);
    const box = container.getBoundingClientRect();
    g.ox = event.clientX - box.left;
    g.oy = event.clientY - box.top;
    if (g.frame === null) g.frame = requestAnimationFrame(() => this.frame());
    if (g.timer !== null) clearTimeout(g.timer);
    g.timer = setTimeout(() => this.end(), WHEEL_COMMIT_MS);
  };

  private frame() {
    const g = this.gesture;
    if (!g) return;
    g.frame = null;
    const next = clampScale(g.live * g.factor);
    g.factor = 1;
    if (next !== g.live) {
      const ratio = next / g.live;
      g.vx = anchoredOffset(g.vx, g.ox, ratio);
      g.vy = anchoredOffset(g.vy, g.oy, ratio);
      g.live = next;
    }
    const { container, content } = this.host;
    content.style.transform = `translate(${container.scrollLeft - g.vx}px, ${container.scrollTop - g.vy}px) scale(${g.live / g.s0})`;
  }

  private end() {
    const g = this.gesture;
    if (!g) return;
    if (g.frame !== null) cancelAnimationFrame(g.frame);
    this.frame();
    this.gesture = null;
    const { container, content } = this.host;
    if (g.live === this.host.scale()) {
      this.clearTransform();
      container.scrollLeft = g.vx;
      container.scrollTop = g.vy;
      return;
    }
    const at = content.getBoundingClientRect();
    this.pending = { vx: g.vx, vy: g.vy, left: at.left, top: at.top };
    this.host.commit(g.live);
  }

  /** After the pages are laid out at the committed scale, before paint. */
  settle() {
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    const { container, content } = this.host;
    this.clearTransform();
    container.scrollLeft = p.vx;
    container.scrollTop = p.vy;
    const at = content.getBoundingClientRect();
    const dx = p.left - at.left;
    const dy = p.top - at.top;
    if (Math.abs(dx) < 1 && Math.abs(dy) < 1) return;
    content.style.transition = 'none';
    content.style.transform = `translate(${dx}px, ${dy}px)`;
    void content.offsetWidth; // the start position must be laid out before the transition begins
    content.style.transition = SETTLE_TRANSITION;
    content.style.transform = '';
    const done = () => this.stopSettle();
    this.settleEnd = done;
    content.addEventListener('transitionend', done, { once: true });
    this.settleTimer = setTimeout(done, SETTLE_CLEANUP_MS);
  }

  private stopSettle() {
    if (this.settleTimer !== null) clearTimeout(this.settleTimer);
    this.settleTimer = null;
    if (this.settleEnd) this.host.content.removeEventListener('transitionend', this.settleEnd);
    this.settleEnd = null;
    const { style } = this.host.content;
    style.transition = '';
    style.transform = '';
    style.willChange = '';
  }

  private clearTransform() {
    const { style } = this.host.content;
    style.transition = '';
    style.transform = '';
    style.willChange = '';
  }

  dispose() {
    const g = this.gesture;
    if (g?.frame != null) cancelAnimationFrame(g.frame);
    if (g?.timer != null) clearTimeout(g.timer);
    this.gesture = null;
    this.pending = null;
    this.stopSettle();
  }
}
