/** How far outside the visible area a page is still drawn, in pixels above and below it. */
export const NEAR_PX = 600;

/**
 * Whether `element` lies within `margin` pixels above or below the visible area of `root`, as the
 * near observer would report it; never while `root` is not shown (a hidden tab), which it does not either.
 */
export function nearView(element: Element, root: Element, margin = NEAR_PX): boolean {
  const view = root.getBoundingClientRect();
  if (view.width === 0 && view.height === 0) return false;
  const box = element.getBoundingClientRect();
  return box.bottom >= view.top - margin && box.top <= view.bottom + margin;
}

/**
 * One intersection observer shared by many elements, each with its own callback. Where the browser
 * has no intersection observer every element is reported as intersecting at once.
 */
export class SharedObserver {
  private observer: IntersectionObserver | null = null;
  private readonly callbacks = new Map<Element, (entry: { isIntersecting: boolean }) => void>();

  constructor(
    private readonly root: () => Element | null,
    private readonly options: Omit<IntersectionObserverInit, 'root'>,
  ) {}

  observe(element: Element, callback: (entry: { isIntersecting: boolean }) => void): () => void {
    if (typeof IntersectionObserver === 'undefined') {
      callback({ isIntersecting: true });
      return () => {};
    }
    this.observer ??= new IntersectionObserver(
      (entries) => {
        for (const entry of entries) this.callbacks.get(entry.target)?.(entry);
      },
      { ...this.options, root: this.root() },
    );
    this.callbacks.set(element, callback);
    this.observer.observe(element);
    return () => {
      this.callbacks.delete(element);
      this.observer?.unobserve(element);
    };
  }

  disconnect() {
    this.observer?.disconnect();
    this.observer = null;
    this.callbacks.clear();
  }
}
