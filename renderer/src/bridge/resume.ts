import { createEmitter } from './emitter';

export const RESUME_TICK_MS = 30_000;
export const RESUME_GAP_MS = 90_000;

const resumeBus = createEmitter<'resume'>();
let timerStarted = false;
let lastTick = 0;

/**
 * Subscribes to wake-from-sleep signals. A tick that comes far later than scheduled means the
 * machine was suspended; it is reported once, on the first tick after waking.
 */
export function onResumed(cb: (signal: 'resume') => void): () => void {
  if (!timerStarted) {
    timerStarted = true;
    lastTick = Date.now();
    setInterval(() => {
      const now = Date.now();
      if (now - lastTick > RESUME_GAP_MS) resumeBus.emit('resume');
      lastTick = now;
    }, RESUME_TICK_MS);
  }
  return resumeBus.subscribe(cb);
}
