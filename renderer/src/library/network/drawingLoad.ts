// Loading the drawing library on the page in parts, a frame shown between them. Imported at once,
// its modules (half a megabyte) are parsed and run in one task, which holds the page for longer
// than a frame. Each part here is a piece the drawing imports anyway, in the order the drawing
// imports them, so every module runs in the same order as in one import; each part only runs what
// the ones before it did not.

/** Lets a frame be shown, then goes on in a task of its own. */
const afterFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/** The parts, in the order the page's drawing imports them (see scenePage.ts). */
export const DRAWING_PARTS: ReadonlyArray<() => Promise<unknown>> = [
  () => import('pixi.js/unsafe-eval'),
  () => import('pixi.js/graphics'),
  () => import('pixi.js/mesh'),
  () => import('pixi.js/particle-container'),
  () => import('pixi.js/text-bitmap'),
  // The rest of the library the drawing uses (not the library's whole index, which a chunk of its
  // own would keep all of), then the drawing's own modules.
  () => import('./rendererStart'),
  () => import('./sceneCore'),
];

/** The page's drawing, its library loaded a part per task with a frame between. */
export async function loadPageDrawing(parts = DRAWING_PARTS): Promise<typeof import('./scenePage')> {
  for (const part of parts) {
    await part();
    await afterFrame();
  }
  return import('./scenePage');
}
