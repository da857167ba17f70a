// Pointer rules of the network view, free of the DOM: world coordinates, hit tests, pan, click, zoom.
import { nodeRadius, type NetworkNode, type ViewTransform } from './graph';

export interface Point {
  x: number;
  y: number;
}

/** Movement (|dx| + |dy|, in pixels) beyond which a press pans instead of clicking. */
export const CLICK_SLOP = 3;
export const ZOOM_LIMITS = { min: 0.3, max: 4 };
export const HIT_SLOP = 3;

/** A point relative to the canvas in world coordinates. */
export function toWorld(p: Point, t: ViewTransform): Point {
  return { x: (p.x - t.x) / t.k, y: (p.y - t.y) / t.k };
}

/** The topmost node (drawn last) whose disc, widened a little, holds the point. */
export function hitTest(nodes: readonly NetworkNode[], p: Point): NetworkNode | null {
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i];
    const r = nodeRadius(n) + HIT_SLOP;
    const dx = (n.x ?? 0) - p.x;
    const dy = (n.y ?? 0) - p.y;
    if (dx * dx + dy * dy <= r * r) return n;
  }
  return null;
}

/** Zooms by the wheel's delta, keeping the point under the pointer (`p`, canvas-relative) in place. */
export function zoomAt(t: ViewTransform, p: Point, deltaY: number): ViewTransform {
  const k = Math.min(ZOOM_LIMITS.max, Math.max(ZOOM_LIMITS.min, t.k * Math.exp(-deltaY * 0.002)));
  return { x: p.x - ((p.x - t.x) / t.k) * k, y: p.y - ((p.y - t.y) / t.k) * k, k };
}

/** A press in progress: what was under it, where it began, and the view then. */
export interface Gesture {
  nodeId: string | null;
  start: Point;
  transform: ViewTransform;
  dragged: boolean;
}

export function pressGesture(nodeId: string | null, start: Point, transform: ViewTransform): Gesture {
  return { nodeId, start, transform, dragged: false };
}

/** Moving with the button held pans the view; past the slop the press no longer counts as a click. */
export function moveGesture(g: Gesture, p: Point): { gesture: Gesture; transform: ViewTransform } {
  const dx = p.x - g.start.x;
  const dy = p.y - g.start.y;
  const dragged = g.dragged || Math.abs(dx) + Math.abs(dy) > CLICK_SLOP;
  return { gesture: dragged === g.dragged ? g : { ...g, dragged }, transform: { ...g.transform, x: g.transform.x + dx, y: g.transform.y + dy } };
}

/** The selection after release: unchanged after a pan; otherwise the pressed node, or none when it was empty space or already selected. */
export function releaseGesture(g: Gesture, selected: string | null): string | null {
  if (g.dragged) return selected;
  return g.nodeId === null || g.nodeId === selected ? null : g.nodeId;
}
