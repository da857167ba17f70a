// The citation network's code loaded while the application is idle, so that its first opening in a
// session does not fetch, compile and start it between two frames: the view's own chunks, the
// layout's, and the drawing's where the page draws (see `prepareDrawing`).
import { testProbe } from '../../bridge';

/** After start-up and the reader's warm-up, so that it competes with neither. */
export const LOAD_AHEAD_DELAY_MS = 4000;

let loading: Promise<boolean> | null = null;

/**
 * Loads the network's code once per session; answers whether it was. A failure is logged and tried
 * again at the next call: the first opening then loads the code itself and shows its own failure.
 */
export function loadNetworkAhead(): Promise<boolean> {
  const probe = testProbe('network');
  loading ??= (async () => {
    if (probe) probe.loadedAhead = 'loading';
    const [, , scene] = await Promise.all([import('./CitationNetwork'), import('./layoutRunner'), import('./scene')]);
    await scene.prepareDrawing();
    if (probe) probe.loadedAhead = 'loaded';
    return true;
  })().catch((error: unknown) => {
    console.warn('[network] the citation network could not be loaded ahead; its first opening will load it', error);
    if (probe) probe.loadedAhead = 'failed';
    loading = null;
    return false;
  });
  return loading;
}

/** Loads the network's code once the application has been up for a moment and the page is idle. */
export function loadNetworkAheadWhenIdle(delay = LOAD_AHEAD_DELAY_MS): void {
  setTimeout(() => {
    const run = () => void loadNetworkAhead();
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
    else run();
  }, delay);
}
