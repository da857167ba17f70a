// What the layout worker does with a graph: seeds and simulates it to its end, with the first
// positions after a cold start's ticks (at once for a warm update) and then at a bounded rate.
import { ForceLayout } from './forces';
import { COLD_TICKS, DEFAULT_AREA, seedMotion, settle } from './layout';
import type { LayoutReply, LayoutRequest, LayoutWork } from './layoutMessages';

/** The request's simulation, seeded; a cold one has run its first ticks at once. */
export function startForces(request: LayoutRequest): ForceLayout {
  seedMotion(request.motion, request.size);
  const width = request.size.width || DEFAULT_AREA.width;
  const height = request.size.height || DEFAULT_AREA.height;
  const layout = new ForceLayout({ ...request, centre: { x: width / 2, y: height / 2 } });
  if (request.warm) layout.setAlpha(0.3);
  else layout.tick(COLD_TICKS);
  return layout;
}

export function runLayoutRequest(request: LayoutRequest, post: (reply: LayoutReply) => void, now: () => number = () => performance.now()): void {
  // Timed, so that a slow settling can be told apart from slow forces (the bench shows these).
  const began = now();
  const layout = startForces(request);
  const coldMs = now() - began;
  let postMs = 0;
  let posts = 0;
  const send = (settled: boolean) => {
    const at = now();
    const work: LayoutWork | undefined = settled ? { coldMs, settleMs: at - began - coldMs - postMs, postMs, posts } : undefined;
    post({ gen: request.gen, motion: layout.motion(), settled, ...(work && { work }) });
    postMs += now() - at;
    posts++;
  };
  send(false);
  settle(layout, send, now);
}

/** How long a new layout worker runs the layout's code on a made-up graph before its first graph comes. */
export const WARM_UP_MS = 150;
/** One slice of that warm-up: a graph that comes meanwhile waits at most this long. */
export const WARM_UP_SLICE_MS = 8;

/** A made-up graph of `count` nodes, a fifth of them papers, each work cited by two of them, as the page would send it. */
export function madeUpRequest(count: number): LayoutRequest {
  const papers = Math.max(1, Math.round(count / 5));
  const kinds = new Uint8Array(count);
  const degrees = new Float64Array(count).fill(2);
  kinds.fill(1, 0, papers);
  const links = new Uint32Array((count - papers) * 4);
  for (let w = 0; w < count - papers; w++) {
    links.set([w % papers, papers + w, (w * 7 + 3) % papers, papers + w], 4 * w);
  }
  return { gen: 0, size: { width: 800, height: 600 }, warm: false, kinds, degrees, motion: new Float64Array(count * 4).fill(NaN), links };
}

/**
 * Runs the layout's code (seeding, every force) on a made-up graph for `WARM_UP_MS`, a
 * slice at a time with `pause` between slices, until `stopped` says a real graph came. A new
 * worker's code runs slowly at first, until the engine compiled it; this moves that time to the
 * wait for the graph and the drawing, which the page spends before any layout starts.
 */
export function warmUpLayout(stopped: () => boolean, pause: (next: () => void) => void, now: () => number = () => performance.now()): void {
  // Warm: no ticks at once, so that every slice stays short.
  const simulation = startForces({ ...madeUpRequest(400), warm: true });
  const until = now() + WARM_UP_MS;
  const slice = () => {
    if (stopped()) return;
    const end = Math.min(until, now() + WARM_UP_SLICE_MS);
    while (now() < end && simulation.alpha() >= simulation.alphaMin()) simulation.tick();
    simulation.motion();
    if (now() < until && simulation.alpha() >= simulation.alphaMin()) pause(slice);
  };
  pause(slice);
}
