// The live network: layout, view state and pointer, pushed to the drawing. No React here; the
// component owns its lifetime.
import { testProbe } from '../../bridge';
import { IDENTITY_TRANSFORM, type CitationGraph, type NetworkLink, type NetworkNode, type ViewTransform } from './graph';
import { pairedLinks } from './layoutMessages';
import type { LayoutRun, LayoutRunner } from './layoutRunner';
import { hitTest, moveGesture, pressGesture, releaseGesture, toWorld, zoomAt, type Gesture, type Point } from './pointer';
import type { CitationScene } from './scene';

type LayoutModule = typeof import('./layoutRunner');

export interface NetworkView {
  setGraph(graph: CitationGraph): void;
  setSavedKeys(keys: ReadonlySet<string>): void;
  select(id: string | null): void;
  destroy(): void;
}

export function createNetworkView(
  scene: CitationScene,
  layout: LayoutModule,
  /** Made by the caller from `layout`; the view disposes of it. */
  runner: LayoutRunner,
  container: HTMLElement,
  onSelect: (id: string | null) => void,
  onLaidOut: () => void = () => {},
): NetworkView {
  const canvas = scene.canvas;
  let transform: ViewTransform = IDENTITY_TRANSFORM;
  let hover: string | null = null;
  let selected: string | null = null;
  let savedKeys: ReadonlySet<string> = new Set();
  let nodes: NetworkNode[] = [];
  let run: LayoutRun | null = null;
  let settled = false;
  let gesture: Gesture | null = null;
  let layoutMs = 0;
  let firstPictureMs = 0;
  let settledMs = 0;
  let destroyed = false;

  const push = () => scene.setState({ transform, hover, selected, savedKeys });
  const local = (e: { clientX: number; clientY: number }): Point => {
    const rect = canvas.getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top };
  };
  const nodeAt = (p: Point) => hitTest(nodes, toWorld(p, transform));

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    canvas.setPointerCapture(e.pointerId);
    const p = local(e);
    gesture = pressGesture(nodeAt(p)?.id ?? null, p, transform);
  };
  const onMove = (e: PointerEvent) => {
    const p = local(e);
    if (gesture) {
      const moved = moveGesture(gesture, p);
      gesture = moved.gesture;
      transform = moved.transform;
      push();
      return;
    }
    const hit = nodeAt(p);
    canvas.style.cursor = hit ? 'pointer' : 'grab';
    if ((hit?.id ?? null) !== hover) {
      hover = hit?.id ?? null;
      push();
    }
  };
  const onUp = (e: PointerEvent) => {
    if (!gesture) return;
    if (canvas.hasPointerCapture(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
    const next = releaseGesture(gesture, selected);
    gesture = null;
    if (next !== selected) {
      selected = next;
      push();
      onSelect(next);
    }
  };
  const onLeave = () => {
    if (gesture || hover === null) return;
    hover = null;
    push();
  };
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    transform = zoomAt(transform, local(e), e.deltaY);
    push();
  };
  canvas.addEventListener('pointerdown', onDown);
  canvas.addEventListener('pointermove', onMove);
  canvas.addEventListener('pointerup', onUp);
  canvas.addEventListener('pointercancel', onUp);
  canvas.addEventListener('pointerleave', onLeave);
  // WebKitGTK sends leave then enter when a click releases the capture with the pointer still on the
  // canvas: entering finds the hovered node again, or its neighbourhood would fade until the next move.
  canvas.addEventListener('pointerenter', onMove);
  // Not passive: the wheel zooms the network instead of scrolling the page.
  canvas.addEventListener('wheel', onWheel, { passive: false });
  canvas.style.cursor = 'grab';

  const probe = testProbe('network');
  if (probe) {
    Object.assign(probe, {
      /** Where each node is on the page, in client coordinates. */
      screenPositions: () => {
        const rect = canvas.getBoundingClientRect();
        return nodes.map((n) => ({ id: n.id, kind: n.kind, label: n.label, x: rect.left + transform.x + (n.x ?? 0) * transform.k, y: rect.top + transform.y + (n.y ?? 0) * transform.k }));
      },
      state: () => ({ transform, hover, selected }),
      /** The layout settled and the drawing shows all of it (never once the view is gone). */
      settled: () => !destroyed && settled && scene.complete,
      drawnFrames: () => scene.drawnFrames,
      /** How long the last layout held the page's thread. */
      layoutMs: () => layoutMs,
      /** From the last layout's start to its first picture, and to its settling. */
      firstPictureMs: () => firstPictureMs,
      settledMs: () => settledMs,
      layoutInWorker: () => runner.inWorker,
      /** Where the worker's time went in the last settled layout. */
      layoutWork: () => runner.lastWork,
      drawingInWorker: () => scene.inWorker,
    });
  }

  return {
    setGraph(graph) {
      run?.stop();
      hover = null;
      settled = false;
      const size = { width: container.clientWidth, height: container.clientHeight };
      const started = performance.now();
      // Nodes that carry over keep their place; the others are seeded where the layout runs.
      const { motion, warm } = layout.carriedMotion(graph.nodes, nodes);
      nodes = graph.nodes;
      const pairs = graph.pairs;
      const links: NetworkLink[] = pairedLinks(nodes, pairs);
      if (!warm) transform = IDENTITY_TRANSFORM;
      // Shown once the layout sent its first positions: after a cold start's warm-up ticks, or at
      // once for a warm update, which goes on from where it was.
      let shown = false;
      const show = () => {
        shown = true;
        firstPictureMs = performance.now() - started;
        scene.setGraph(nodes, links, pairs);
        onLaidOut();
      };
      run = runner.start({ nodes, links, pairs, motion, warm, size }, (done) => {
        if (!shown) show();
        if (done) {
          settled = true;
          settledMs = performance.now() - started;
        }
        // Each step asks the scene for a frame.
        push();
      });
      layoutMs = performance.now() - started;
      push();
    },
    setSavedKeys(keys) {
      savedKeys = keys;
      push();
    },
    select(id) {
      selected = id;
      push();
    },
    destroy() {
      destroyed = true;
      canvas.removeEventListener('pointerdown', onDown);
      canvas.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerup', onUp);
      canvas.removeEventListener('pointercancel', onUp);
      canvas.removeEventListener('pointerleave', onLeave);
      canvas.removeEventListener('pointerenter', onMove);
      canvas.removeEventListener('wheel', onWheel);
      run?.stop();
      run = null;
      runner.dispose();
      scene.destroy();
    },
  };
}
